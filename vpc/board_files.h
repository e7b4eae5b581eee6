// The files of a board folder on the host: read without blocking on
// anything that is no regular file, replaced whole without tearing, and
// flash.bin programmed a sector at a time through a journal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vpc {

enum class ReadResult { kOk, kMissing, kError };

// A regular file's bytes. A FIFO, device, socket or folder under the name
// is refused without being read (nor, for a device, opened).
ReadResult ReadRegularFile(const std::string& path, std::vector<uint8_t>& out, std::string& error);
// False, with the reason, when something other than a regular file stands
// under `path`; true when it is a regular file or nothing.
bool RegularOrMissing(const std::string& path, std::string& error);

// False, with the reason, when no file can be written under `path`: its
// folder is missing or read-only, or something other than a writable
// regular file stands there.
bool CanWriteFile(const std::string& path, std::string& error);

// Writes one file durably: "<path>.new" (always a new file), fsync, rename.
bool WriteFileDurably(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string& error);
// Appends `text` in one write and syncs it (the event log).
bool AppendDurably(const std::string& path, const std::string& text, std::string& error);

// The sector journal beside flash.bin. A sector is written into the journal
// and synced before flash.bin is written in place, so a run that dies while
// flash.bin is half written leaves the journal to finish it; a journal cut
// short was never applied and is dropped. One that was applied already only
// writes the same bytes again.
inline constexpr const char* kFlashJournal = "flash.journal";

// Where a sector write can be stopped, as a crash would stop it (tests).
enum class FlashWriteStep {
  kJournalHalfWritten,  // the journal holds half of its bytes, unsynced
  kJournalSynced,       // the journal is complete and synced; flash.bin untouched
  kSectorHalfWritten,   // flash.bin holds half of the new sector
  kSectorSynced,        // flash.bin holds the new sector; the journal is still there
};
using FlashCrashHook = std::function<bool(FlashWriteStep)>;  // true: stop there

// Programs flash.bin in `folder` a sector at a time. The journal stays
// between sectors, its entry overwritten by the next: once it is there, a
// sector costs two syncs (the journal's and flash.bin's) and no sync of the
// folder. Close, or the end of the writer, removes it; a write that fails
// or is stopped leaves it for the next load, as a crash would.
class FlashSectorWriter {
 public:
  explicit FlashSectorWriter(std::string folder) : folder_(std::move(folder)) {}
  ~FlashSectorWriter() { Close(); }
  FlashSectorWriter(const FlashSectorWriter&) = delete;
  FlashSectorWriter& operator=(const FlashSectorWriter&) = delete;

  // [offset, offset + size) from `flash` (the whole new content). Returns
  // once the sector is durable. A missing flash.bin is written whole.
  bool Write(const std::vector<uint8_t>& flash, uint32_t offset, uint32_t size, std::string& error,
             const FlashCrashHook& stop_at = {});
  void Close();

 private:
  bool PutJournal(const std::vector<uint8_t>& entry, std::string& error,
                  const FlashCrashHook& stop_at);
  void Abandon();

  std::string folder_;
  int journal_ = -1;  // open while it holds a finished sector
};

// One sector through a writer of its own: the journal is gone again when
// it returns true.
bool WriteFlashSector(const std::string& folder, const std::vector<uint8_t>& flash, uint32_t offset,
                      uint32_t size, std::string& error, const FlashCrashHook& stop_at = {});

// A sector write that an earlier run left unfinished.
struct FlashJournalEntry {
  uint32_t flash_size = 0;
  uint32_t offset = 0;
  std::vector<uint8_t> bytes;
};
// A journal's bytes and back; nullopt for bytes that are no complete
// journal (cut short, or not one at all).
std::vector<uint8_t> EncodeFlashJournal(const FlashJournalEntry& entry);
std::optional<FlashJournalEntry> DecodeFlashJournal(const std::vector<uint8_t>& bytes);
// The journal of `folder`: nullopt when there is none or it was cut short
// (`error` stays empty), or when it cannot be read (`error` set).
std::optional<FlashJournalEntry> ReadFlashJournal(const std::string& folder, std::string& error);
// Finishes the entry on flash.bin (and on `flash`, its content as read) and
// removes the journal.
bool ReplayFlashJournal(const std::string& folder, const FlashJournalEntry& entry,
                        std::vector<uint8_t>& flash, std::string& error);

}  // namespace vpc
