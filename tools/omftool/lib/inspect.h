// Looking at a stored file the way the utility will: which reader delivers
// its bytes, what kind of file it is, and whether the utility accepts it:
// every header check of the loader, the FileSize rules, the work area, the
// byte sum and the MAC, and with the board's values the board's checks.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/omf.h"

namespace omf {

enum class StoredForm { Plain, Packed, Encrypted };
enum class FileKind { Bios, Cmos, Nvram, Range, Module, ModuleList, NvDefaults, Plugin };
enum class MacKeyChoice { CurrentKey, Key2, Key3 };

const char* StoredFormName(StoredForm form);  // "plain", "packed", "encrypted"
const char* FileKindName(FileKind kind);      // "bios", "cmos", ... as omftool build names them
const char* MacKeyChoiceName(MacKeyChoice choice);

// The utility decrypts every file whose name contains ".ENC" (the command
// line is upper-cased, so any case counts) and expands every other one.
bool IsEncryptedName(std::string_view name);

// The kind as the utility tells it from the header; a module list is told
// from a short content of FileType 0xD2 or 0xD3.
FileKind KindOf(const Header& header);

// The bytes are an update file as they stand: an accepted FileType, a
// FileSize equal to their length and a byte sum of zero.
bool IsPlainUpdateFile(std::span<const uint8_t> bytes);

// The board's values that some checks compare with; a check whose value is
// not given is not made.
struct Board {
  std::optional<uint32_t> system_id;      // BoardSystemId
  std::optional<uint32_t> release;        // the installed BiosRelease
  std::optional<uint32_t> release_limit;  // ReleaseLimit (0: none)
  // The flash's sector sizes, as the BIOS Service API programs them.
  std::optional<std::vector<uint32_t>> sectors;
  // The size of the board's NVRAM data set; 0: its API has no NVRAM service.
  std::optional<uint32_t> nvram_size;
};

// One reason the utility refuses a file, or one thing it warns or asks
// about: a stable name (such as "file-type") and a sentence for people.
struct Problem {
  std::string name;
  std::string message;
};

struct Description {
  StoredForm form = StoredForm::Plain;
  size_t stored_length = 0;
  // What the utility's reader delivers; only its first bytes when it
  // delivers more than omftool expands (plain_complete false).
  Bytes plain;
  bool plain_complete = true;
  bool has_header = false;  // the reader delivers at least 112 bytes
  Header header;
  FileKind kind = FileKind::Bios;
  uint8_t byte_sum = 0;  // as the loader counts it; zero passes
  bool mac_blank = false;
  bool mac_required = false;  // the utility checks the MAC of this file
  bool mac_valid = false;     // MacField equals the MAC computed with mac_key
  MacKeyChoice mac_key_choice = MacKeyChoice::CurrentKey;
  Key mac_key{};
  Mac computed_mac{};
  // An ".ENC" file that the current key does not decrypt to a sound update
  // file: its fields are noise.
  bool key_doubtful = false;
  // Why the utility refuses the file, in the order in which it checks;
  // empty when it accepts the file.
  std::vector<Problem> problems;
  // What the utility would warn about or ask, and checks that were not
  // made for want of a board value.
  std::vector<Problem> notes;

  bool Accepted() const { return problems.empty(); }
};

// The SectorMask of every sector of a flash of `count` sectors.
uint16_t AllSectorsMask(size_t count);

// current_key is the utility's CurrentKey when the file is read (key 1
// unless /KEY( changed it).
Description Describe(std::span<const uint8_t> stored, std::string_view name = "",
                     const Key& current_key = Key1(), const Board& board = {});

// True only when the utility would accept the file.
bool Verify(std::span<const uint8_t> stored, std::string_view name = "",
            const Key& current_key = Key1(), const Board& board = {});

}  // namespace omf
