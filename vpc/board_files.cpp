#include "vpc/board_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/bytes.h"

namespace vpc {

namespace fs = std::filesystem;

namespace {

// A durable write goes through "<name>.new"; one left by an interrupted run
// is never mistaken for the file itself.
constexpr const char* kNewSuffix = ".new";

// Uses errno as it stands at the call, so it has to run before a close or unlink can overwrite the
// value.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "no regular file";
}

std::string NotRegular(const std::string& path, mode_t mode) {
  return path + ": " + KindOf(mode) + ", not a regular file";
}

// write may take fewer bytes than asked, so the loop goes on with the rest: 65536 bytes of which
// 40000 are taken leave 25536 for the next round. A signal only repeats the call; a result of 0
// counts as failure, so the loop cannot spin.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// pwrite carries its own position, so `at` has to advance together with `p`; the descriptor's file
// position plays no part.
bool WriteAllAt(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::string parent = fs::path(path).parent_path().string();
  // A bare name such as "flash.bin" has an empty parent, which stands for the current folder.
  return parent.empty() ? "." : parent;
}

// fsync on a file does not cover its name; a created, renamed or removed entry is made durable by
// syncing the folder that holds it.
void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Opens an existing regular file without blocking: O_NONBLOCK keeps a FIFO
// that appeared since the check from holding the open.
int OpenRegular(const std::string& path, int flags, std::string& error) {
  // The mode 0644 matters only to callers that pass O_CREAT, as AppendDurably does.
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Errno(path);
    return -1;
  }
  struct stat st {};
  // Tested on the open descriptor, so the object checked is the very one the caller goes on to
  // use, whatever has happened to the name since.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = NotRegular(path, st.st_mode);
    ::close(fd);
    return -1;
  }
  return fd;
}

// --- The sector journal -------------------------------------------------------

// "VPCSECT1", flash size, offset, length (32 bits each, little-endian), the
// sector's bytes, then an FNV-1a hash of everything before it (64 bits).
constexpr char kJournalMagic[8] = {'V', 'P', 'C', 'S', 'E', 'C', 'T', '1'};
// 8 bytes of magic and three 32-bit fields: 8 + 3 * 4 = 20. The sector's bytes start here.
constexpr size_t kJournalHead = 20;
constexpr size_t kJournalTail = 8;

uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

std::string JournalPath(const std::string& folder) {
  return (fs::path(folder) / kFlashJournal).string();
}

std::string FlashPath(const std::string& folder) {
  return (fs::path(folder) / "flash.bin").string();
}

bool Stopped(const FlashCrashHook& stop_at, FlashWriteStep step, std::string& error) {
  // An empty hook means an ordinary run; the test comes first because calling an empty
  // std::function throws.
  if (!stop_at || !stop_at(step)) return false;
  error = "stopped as a crash would stop it";
  return true;
}

}  // namespace

ReadResult ReadRegularFile(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  // Looked at before it is opened: opening a device can act on it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    error = Errno(path);
    return ReadResult::kError;
  }
  if (!S_ISREG(st.st_mode)) {
    error = NotRegular(path, st.st_mode);
    return ReadResult::kError;
  }
  const int fd = OpenRegular(path, O_RDONLY, error);
  if (fd < 0) return ReadResult::kError;
  // Read straight into a buffer of the size the file has; one that grows
  // meanwhile is read to its end all the same.
  struct stat opened {};
  const size_t expected = ::fstat(fd, &opened) == 0 ? static_cast<size_t>(opened.st_size) : 0;
  out.resize(expected + 1);
  size_t done = 0;
  for (;;) {
    if (done == out.size()) out.resize(out.size() * 2);
    const ssize_t r = ::read(fd, out.data() + done, out.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = Errno(path);
      ::close(fd);
      out.clear();
      return ReadResult::kError;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  ::close(fd);
  out.resize(done);
  return ReadResult::kOk;
}

bool RegularOrMissing(const std::string& path, std::string& error) {
  struct stat st {};
  // stat follows links: a link to a regular file passes, and a dangling one gives ENOENT and
  // counts as nothing there.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = Errno(path);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  error = NotRegular(path, st.st_mode);
  return false;
}

bool CanWriteFile(const std::string& path, std::string& error) {
  const std::string folder = FolderOf(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    error = path + ": the folder " + folder + " " +
            (errno == ENOENT ? std::string("does not exist") : std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = path + ": " + folder + " is no folder";
    return false;
  }
  // Creating and renaming entries needs both write and search permission on the folder, which is
  // why the folder is tested and not just the file.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    error = path + ": the folder " + folder + " cannot be written: " + std::strerror(errno);
    return false;
  }
  return RegularOrMissing(path, error);
}

bool WriteFileDurably(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string& error) {
  // The temporary name lies in the same folder as the target, because rename cannot cross file
  // systems.
  const std::string tmp = path + kNewSuffix;
  // Whatever stands under the temporary name goes first, so that the open
  // below creates a new regular file and never opens a FIFO or a link.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    error = Errno(tmp);
    return false;
  }
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Errno(tmp);
    return false;
  }
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  if (!ok) error = Errno(tmp);
  // Synced before the rename; the other way round, a crash could leave the final name on a file
  // whose bytes never reached the disk.
  if (ok && ::fsync(fd) != 0) {
    error = Errno(tmp);
    ok = false;
  }
  // close can still report a write error. The `ok` test keeps an earlier error message from being
  // replaced.
  if (::close(fd) != 0 && ok) {
    error = Errno(tmp);
    ok = false;
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = Errno(path);
    ok = false;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  SyncFolder(FolderOf(path));
  return true;
}

bool AppendDurably(const std::string& path, const std::string& text, std::string& error) {
  // O_APPEND puts each write at the current end of the file, so earlier text is not overwritten.
  const int fd = OpenRegular(path, O_WRONLY | O_CREAT | O_APPEND, error);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ok = ok && ::fsync(fd) == 0;
  if (!ok) error = Errno(path);
  ::close(fd);
  return ok;
}

bool FlashSectorWriter::Write(const std::vector<uint8_t>& flash, uint32_t offset, uint32_t size,
                              std::string& error, const FlashCrashHook& stop_at) {
  const std::string flash_path = FlashPath(folder_);
  if (!fs::exists(flash_path)) return WriteFileDurably(flash_path, flash, error);
  if (uint64_t{offset} + size > flash.size()) {
    error = "the sector lies outside the flash";
    return false;
  }

  // 1. The journal, complete and synced with its name in the folder.
  const std::vector<uint8_t> entry = EncodeFlashJournal(
      {static_cast<uint32_t>(flash.size()), offset,
       std::vector<uint8_t>(flash.begin() + offset, flash.begin() + offset + size)});
  if (!PutJournal(entry, error, stop_at)) return false;
  if (Stopped(stop_at, FlashWriteStep::kJournalSynced, error)) {
    Abandon();
    return false;
  }

  // 2. The sector in place.
  const int fd = OpenRegular(flash_path, O_WRONLY, error);
  if (fd < 0) {
    Abandon();
    return false;
  }
  if (Stopped(stop_at, FlashWriteStep::kSectorHalfWritten, error)) {
    WriteAllAt(fd, flash.data() + offset, size / 2, offset);
    ::close(fd);
    Abandon();
    return false;
  }
  const bool ok = WriteAllAt(fd, flash.data() + offset, size, offset) && ::fdatasync(fd) == 0;
  if (!ok) error = Errno(flash_path);
  ::close(fd);
  if (!ok || Stopped(stop_at, FlashWriteStep::kSectorSynced, error)) {
    Abandon();
    return false;
  }
  // 3. Done: the journal now only holds what flash.bin holds, and the next
  // sector's entry replaces it.
  return true;
}

// The first entry makes the journal (and syncs the folder for its name);
// each later one is written over the one before. An entry torn by a crash
// fails its hash and is dropped, and the sector before it is in flash.bin
// already.
bool FlashSectorWriter::PutJournal(const std::vector<uint8_t>& entry, std::string& error,
                                   const FlashCrashHook& stop_at) {
  const std::string journal = JournalPath(folder_);
  const bool fresh = journal_ < 0;
  if (fresh) {
    if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
      error = Errno(journal);
      return false;
    }
    journal_ = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (journal_ < 0) {
      error = Errno(journal);
      return false;
    }
  }
  if (Stopped(stop_at, FlashWriteStep::kJournalHalfWritten, error)) {
    WriteAllAt(journal_, entry.data(), entry.size() / 2, 0);
    Abandon();
    return false;
  }
  const bool ok = WriteAllAt(journal_, entry.data(), entry.size(), 0) &&
                  ::ftruncate(journal_, static_cast<off_t>(entry.size())) == 0 &&
                  ::fdatasync(journal_) == 0;
  if (!ok) {
    error = Errno(journal);
    Abandon();
    return false;
  }
  if (fresh) SyncFolder(folder_);
  return true;
}

// As a crash leaves it: the journal stays for the next load.
void FlashSectorWriter::Abandon() {
  if (journal_ >= 0) ::close(journal_);
  journal_ = -1;
}

void FlashSectorWriter::Close() {
  if (journal_ < 0) return;
  ::close(journal_);
  journal_ = -1;
  ::unlink(JournalPath(folder_).c_str());
}

bool WriteFlashSector(const std::string& folder, const std::vector<uint8_t>& flash, uint32_t offset,
                      uint32_t size, std::string& error, const FlashCrashHook& stop_at) {
  FlashSectorWriter writer(folder);
  return writer.Write(flash, offset, size, error, stop_at);
}

std::vector<uint8_t> EncodeFlashJournal(const FlashJournalEntry& entry) {
  const size_t size = entry.bytes.size();
  std::vector<uint8_t> j(kJournalHead + size + kJournalTail);
  std::memcpy(j.data(), kJournalMagic, sizeof kJournalMagic);
  StoreLe32(&j[8], entry.flash_size);
  StoreLe32(&j[12], entry.offset);
  StoreLe32(&j[16], static_cast<uint32_t>(size));
  std::copy(entry.bytes.begin(), entry.bytes.end(), j.begin() + kJournalHead);
  const uint64_t h = Fnv1a(j.data(), kJournalHead + size);
  // Low half first, which makes the two stores one little-endian 64-bit value.
  StoreLe32(&j[kJournalHead + size], static_cast<uint32_t>(h));
  StoreLe32(&j[kJournalHead + size + 4], static_cast<uint32_t>(h >> 32));
  return j;
}

std::optional<FlashJournalEntry> DecodeFlashJournal(const std::vector<uint8_t>& j) {
  // At least 28 bytes are required before anything else, so the header loads below stay inside the
  // buffer.
  if (j.size() < kJournalHead + kJournalTail ||
      std::memcmp(j.data(), kJournalMagic, sizeof kJournalMagic) != 0)
    return std::nullopt;
  const uint32_t size = LoadLe32(&j[16]);
  // The size check above keeps this subtraction from wrapping. The exact match also refuses
  // trailing bytes, and it bounds the hash and the copy below.
  if (j.size() - kJournalHead - kJournalTail != size) return std::nullopt;
  const uint64_t h = Fnv1a(j.data(), kJournalHead + size);
  if (LoadLe32(&j[kJournalHead + size]) != static_cast<uint32_t>(h) ||
      LoadLe32(&j[kJournalHead + size + 4]) != static_cast<uint32_t>(h >> 32))
    return std::nullopt;
  FlashJournalEntry entry;
  entry.flash_size = LoadLe32(&j[8]);
  entry.offset = LoadLe32(&j[12]);
  entry.bytes.assign(j.begin() + kJournalHead, j.begin() + kJournalHead + size);
  return entry;
}

std::optional<FlashJournalEntry> ReadFlashJournal(const std::string& folder, std::string& error) {
  std::vector<uint8_t> j;
  if (ReadRegularFile(JournalPath(folder), j, error) != ReadResult::kOk) return std::nullopt;
  return DecodeFlashJournal(j);
}

bool ReplayFlashJournal(const std::string& folder, const FlashJournalEntry& entry,
                        std::vector<uint8_t>& flash, std::string& error) {
  const std::string journal = JournalPath(folder);
  // The recorded flash size must match as well as the range; otherwise the entry belongs to a
  // flash of another layout, and its offset means nothing here.
  if (entry.flash_size != flash.size() ||
      uint64_t{entry.offset} + entry.bytes.size() > flash.size()) {
    char what[160];
    std::snprintf(what, sizeof what,
                  ": an unfinished write of %zu bytes at 0x%X into a flash of %u bytes does not "
                  "fit flash.bin (%zu bytes)",
                  entry.bytes.size(), entry.offset, entry.flash_size, flash.size());
    error = journal + what;
    return false;
  }
  // The caller's copy is patched before the file, so after a failure below it already holds the
  // new bytes. The journal is still there then, and replaying it again writes the same bytes.
  std::copy(entry.bytes.begin(), entry.bytes.end(), flash.begin() + entry.offset);
  const std::string flash_path = FlashPath(folder);
  const int fd = OpenRegular(flash_path, O_WRONLY, error);
  if (fd < 0) return false;
  const bool ok =
      WriteAllAt(fd, entry.bytes.data(), entry.bytes.size(), entry.offset) && ::fsync(fd) == 0;
  if (!ok) error = Errno(flash_path);
  ::close(fd);
  if (!ok) return false;
  ::unlink(journal.c_str());
  // Makes the removal durable, so that an old entry does not come back after a crash and overwrite
  // later sector writes.
  SyncFolder(folder);
  return true;
}

}  // namespace vpc
