// Looking at a stored file the way the utility will: which reader delivers
// its bytes, what kind of file it is, and whether its byte sum and MAC pass.
#pragma once

#include <cstddef>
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

struct Description {
  StoredForm form = StoredForm::Plain;
  size_t stored_length = 0;
  Bytes plain;  // what the utility's reader delivers
  Header header;
  FileKind kind = FileKind::Bios;
  uint8_t byte_sum = 0;  // as the loader counts it; zero passes
  bool mac_blank = false;
  bool mac_required = false;  // the utility checks the MAC of this file
  bool mac_valid = false;     // MacField equals the MAC computed with mac_key
  MacKeyChoice mac_key_choice = MacKeyChoice::CurrentKey;
  Key mac_key{};
  Mac computed_mac{};
  // Why the utility would refuse the file's sum or MAC; empty when it passes.
  std::vector<std::string> problems;

  bool Accepted() const { return problems.empty(); }
};

// current_key is the utility's CurrentKey when the file is read (key 1
// unless /KEY( changed it). Throws Error when no header can be read.
Description Describe(std::span<const uint8_t> stored, std::string_view name = "",
                     const Key& current_key = Key1());

// True only when the utility would accept the file's byte sum and MAC.
bool Verify(std::span<const uint8_t> stored, std::string_view name = "",
            const Key& current_key = Key1());

}  // namespace omf
