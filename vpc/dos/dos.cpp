#include "vpc/dos/dos.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>

#include "machine/dos_errors.h"
#include "vpc/firmware/video.h"
#include "vpc/pc.h"

namespace vpc {

namespace fs = std::filesystem;

namespace {

// Changes ASCII letters only, so name comparison does not depend on the host's locale.
char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperChar(c);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters DOS does not allow in a name (wildcards are checked apart).
bool BadNameChar(unsigned char c) {
  // Blanks within a name and bytes from 0x7F up pass here; DosName is stricter and refuses both.
  return c < 0x20 || c == '"' || c == '<' || c == '>' || c == '|' || c == ':' || c == '+' ||
         c == '=' || c == ';' || c == ',' || c == '[' || c == ']';
}

// DOS keeps names as blank-padded 8.3 fields, so blanks at the end of the
// base name or of the extension are not part of the name: "CMOS    .OMF" is
// CMOS.OMF.
std::string CanonicalFileName(std::string_view file) {
  const size_t dot = file.rfind('.');
  auto trim = [](std::string_view part) {
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    return std::string(part);
  };
  // "." leaves here and ".." comes out of the split unchanged, so Resolve can still recognise
  // both.
  if (dot == std::string_view::npos || dot == 0) return trim(file);
  return trim(file.substr(0, dot)) + "." + trim(file.substr(dot + 1));
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The host entry of `dir` whose name equals `name` without regard to case:
// the exact spelling first, else the first in name order.
std::optional<std::string> FindEntry(const std::string& dir, std::string_view name) {
  // A directory that cannot be opened sets ec and gives an empty loop, which ends as "not found".
  std::error_code ec;
  std::optional<std::string> best;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string host = entry.path().filename().string();
    if (!EqualNoCase(host, name)) continue;
    if (host == name) return host;
    // The host lists entries in no fixed order, so the smallest name is kept to make the choice
    // repeatable.
    if (!best || host < *best) best = host;
  }
  return best;
}

// A host name as DOS sees it: an upper-case 8.3 name, or nothing when the
// name does not fit (DOS would not list it under that name).
std::optional<std::string> DosName(const std::string& host) {
  if (host.empty() || host[0] == '.') return std::nullopt;
  // Splits at the first dot, so a second one lands in ext and is refused below: "A.B.C" has no DOS
  // name.
  const size_t dot = host.find('.');
  const std::string base = host.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : host.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
    return std::nullopt;
  for (unsigned char c : host)
    if (BadNameChar(c) || c == ' ' || c == '*' || c == '?' || c >= 0x7F) return std::nullopt;
  return Upper(host);
}

// The 11-character FCB form of a name or pattern: base and extension padded
// with blanks, a "*" filling the rest of its field with "?".
std::string FcbForm(std::string_view s) {
  const size_t dot = s.find('.');
  const std::string_view base = s.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  std::string out;
  auto field = [&](std::string_view part, size_t width) {
    std::string f;
    for (char c : part) {
      if (f.size() == width) break;
      if (c == '*') {
        f.append(width - f.size(), '?');
        break;
      }
      f += UpperChar(c);
    }
    f.append(width - f.size(), ' ');
    out += f;
  };
  field(base, 8);
  field(ext, 3);
  return out;
}

int16_t DosErrorFor(int err) {
  switch (err) {
    case ENOENT: return Dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return Dos::kPathNotFound;
    case EROFS: return Dos::kWriteProtected;
    case EEXIST: return Dos::kFileExists;
    case EMFILE:
    case ENFILE: return Dos::kTooManyOpenFiles;
    case ENOMEM: return Dos::kNotEnoughMemory;
    case EBADF: return Dos::kInvalidHandle;
    case EINVAL: return Dos::kInvalidFunction;
    default: return Dos::kAccessDenied;
  }
}

// The pipes to a program that DOS runs: its standard output and error, and
// the status pipe that carries an exec failure (closed on exec).
struct ChildPipes {
  // -1 marks an end as closed or handed over, which lets CloseEnd run on it again without harm.
  int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};

  ChildPipes() = default;
  // A copy would own the same descriptors and close them a second time.
  ChildPipes(const ChildPipes&) = delete;
  ChildPipes& operator=(const ChildPipes&) = delete;
  ~ChildPipes() {
    for (int* p : {out, err, status}) {
      for (int i = 0; i < 2; ++i) CloseEnd(p[i]);
    }
  }
  bool Open() {
    // If a later pipe fails, the destructor closes the ones already open. Close-on-exec keeps
    // these ends out of the new program; the copies that dup2 makes on 1 and 2 do not inherit the
    // flag and stay open.
    return ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0 &&
           ::pipe2(status, O_CLOEXEC) == 0;
  }
  void CloseChildEnds() {
    // The parent must drop its write ends, or its reads would never see end of file while it holds
    // them itself.
    CloseEnd(out[1]);
    CloseEnd(err[1]);
    CloseEnd(status[1]);
  }
  // True, with the child's errno, when the status pipe says exec failed.
  bool ExecFailed(int& exec_errno) {
    // Waits for the child: a successful exec closes the pipe and gives 0 bytes, a failed one
    // delivers a whole errno. It hangs if the parent's own write end is still open.
    const bool failed = ::read(status[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno;
    CloseEnd(status[0]);
    return failed;
  }
  // The read end of a pipe, which the caller now closes.
  static int TakeParentEnd(int* pipe) {
    const int fd = pipe[0];
    // Giving up the descriptor here keeps the destructor from closing it too.
    pipe[0] = -1;
    return fd;
  }
  static void CloseEnd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The words of a DOS command tail, split at blanks and tabs.
std::vector<std::string> SplitCommandTail(const std::string& tail) {
  std::vector<std::string> words;
  for (size_t i = 0; i < tail.size();) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    size_t j = i;
    while (j < tail.size() && tail[j] != ' ' && tail[j] != '\t') ++j;
    // Blanks at the end leave j equal to i and add no word. Quotes have no special meaning, so a
    // quoted blank splits as well.
    if (j > i) words.push_back(tail.substr(i, j - i));
    i = j;
  }
  return words;
}

// Starts `words[0]` with the arguments that follow, in `dir`, its standard
// input from /dev/null and its output into the pipes; an exec failure is
// reported through the status pipe. The child's pid, or -1.
pid_t SpawnChild(std::vector<std::string>& words, const std::string& dir, const ChildPipes& pipes) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) {
    if (pid > 0) ::setpgid(pid, pid);  // both sides, so that no kill finds it unset
    return pid;
  }
  // Only async-signal-safe calls from here on. The program and whatever it
  // starts are a process group of their own, so that an interruption ends
  // them all.
  ::setpgid(0, 0);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd >= 0) ::dup2(null_fd, 0);
  ::dup2(pipes.out[1], 1);
  ::dup2(pipes.err[1], 2);
  int e = 0;
  if (::chdir(dir.c_str()) != 0) e = errno;
  if (e == 0) {
    ::execv(argv[0], argv.data());
    e = errno;
  }
  [[maybe_unused]] ssize_t w = ::write(pipes.status[1], &e, sizeof e);
  ::_exit(127);
}

}  // namespace

Dos::Dos(Pc& pc, std::string directory)
    : pc_(pc), directory_(directory.empty() ? std::string(1, '.') : std::move(directory)) {}

Dos::~Dos() {
  for (auto& f : files_)
    if (f && f->fd >= 0) ::close(f->fd);
}

int16_t Dos::ResolveDirectory(std::string_view dos_dir, std::string& host_dir) {
  // Every walk starts at the same directory, so "\SUB" and "SUB" name the same place.
  host_dir = directory_;
  size_t i = 0;
  while (i < dos_dir.size()) {
    while (i < dos_dir.size() && IsSeparator(dos_dir[i])) ++i;
    size_t j = i;
    while (j < dos_dir.size() && !IsSeparator(dos_dir[j])) ++j;
    const std::string_view part = dos_dir.substr(i, j - i);
    i = j;
    // Leading, doubled and trailing separators produce empty parts, which are skipped.
    if (part.empty() || part == ".") continue;
    // Parent references are refused, not resolved, so no part of the name can step above the
    // starting directory.
    if (part == ".." || HasWildcard(part)) return kPathNotFound;
    for (unsigned char c : part)
      if (BadNameChar(c)) return kPathNotFound;
    const auto entry = FindEntry(host_dir, part);
    std::error_code ec;
    if (!entry || !fs::is_directory(fs::path(host_dir) / *entry, ec)) return kPathNotFound;
    host_dir = (fs::path(host_dir) / *entry).string();
  }
  return 0;
}

int16_t Dos::Resolve(const char* name, bool create, std::string& host_path) {
  // A null name counts as an empty one and ends as kFileNotFound.
  std::string_view n(name ? name : "");
  if (n.size() >= 2 && n[1] == ':') {
    if (UpperChar(n[0]) != 'C') return kPathNotFound;
    n.remove_prefix(2);
  } else if (!n.empty() && n[0] == '/') {
    return kPathNotFound;  // a host path, not a DOS name
  }
  // Everything up to the last separator is the directory: "\SUB\F.TXT" splits into "\SUB\" and
  // "F.TXT".
  size_t last = n.size();
  while (last > 0 && !IsSeparator(n[last - 1])) --last;
  const std::string canonical = CanonicalFileName(n.substr(last));
  const std::string_view file = canonical;
  std::string dir;
  if (const int16_t e = ResolveDirectory(n.substr(0, last), dir)) return e;
  if (file.empty() || file == "." || file == "..")
    return file == ".." ? kPathNotFound : kFileNotFound;
  if (HasWildcard(file)) return kFileNotFound;
  for (unsigned char c : file)
    if (BadNameChar(c)) return kFileNotFound;
  // An existing entry wins even when creating, so writing "DATA.TXT" reuses a host file "data.txt"
  // and makes no second one that differs only in case.
  if (const auto entry = FindEntry(dir, file)) {
    host_path = (fs::path(dir) / *entry).string();
    return 0;
  }
  if (!create) return kFileNotFound;
  host_path = (fs::path(dir) / Upper(file)).string();
  return 0;
}

bool Dos::InBoardFolder(const std::string& host_path) const {
  const std::string& named = pc_.options().board_folder;
  const std::string& folder = named.empty() ? pc_.board().folder : named;
  if (folder.empty()) return false;
  std::error_code ec;
  const fs::path board = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  const fs::path file = fs::absolute(host_path, ec);
  return fs::weakly_canonical(file.parent_path(), ec) == board ||
         fs::weakly_canonical(file, ec).parent_path() == board;
}

Dos::OpenFile* Dos::FileFor(machine::FileHandle h) {
  // Handles 0 to 4 are the standard devices and have no entry in files_. The range test also has
  // to come before the index, since a negative handle would turn into a huge one.
  if (h < 5 || h >= kMaxHandles || !files_[static_cast<size_t>(h)]) return nullptr;
  return &*files_[static_cast<size_t>(h)];
}

void Dos::CountOpen() {
  const std::optional<DisketteChange>& change = pc_.board().config.diskette_change;
  if (!change || ++opens_ != change->open) return;
  std::string target, source;
  if (Resolve(change->file.c_str(), true, target) != 0 || InBoardFolder(target))
    pc_.Fault("diskette_change: " + change->file +
              " is a file that DOS may not write (one of the board folder)");
  std::error_code ec;
  const bool present =
      Resolve(change->from.c_str(), false, source) == 0 && fs::is_regular_file(source, ec);
  // Written whole before DOS sees it, as a diskette's file is there whole.
  if (present) {
    if (source != target &&
        !fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec))
      pc_.Fault("diskette_change: " + change->from + " cannot be copied: " + ec.message());
  } else {
    fs::remove(target, ec);
  }
  nlohmann::json size = nullptr;
  if (present) size = fs::file_size(target, ec);
  pc_.log().Add("diskette-change", pc_.clock().now_us(),
                {{"open", opens_}, {"file", change->file}, {"from", change->from}, {"size", size}});
}

machine::FileHandle Dos::Open(const char* name, machine::OpenMode mode) {
  pc_.CheckInterrupt();
  CountOpen();
  size_t slot = 5;
  while (slot < files_.size() && files_[slot]) ++slot;
  if (slot == files_.size()) return Fail(kTooManyOpenFiles);
  const bool create = mode == machine::OpenMode::kCreate;
  std::string path;
  if (const int16_t e = Resolve(name, create, path)) return Fail(e);
  if (create && InBoardFolder(path)) return Fail(kAccessDenied);
  std::error_code ec;
  if (fs::is_directory(path, ec)) return Fail(kAccessDenied);
  const int fd = create ? ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                        : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(DosErrorFor(errno));
  files_[slot] = OpenFile{fd, create};
  return static_cast<machine::FileHandle>(slot);
}

int32_t Dos::Read(machine::FileHandle h, void* buffer, uint16_t count) {
  pc_.CheckInterrupt();  // file services take no virtual time
  if (h == 0) {
    // Standard input as a byte stream: the operator's lines.
    auto* out = static_cast<char*>(buffer);
    const std::string& in = pc_.options().streams.stdin_text;
    const size_t n = std::min<size_t>(count, in.size() - std::min(stdin_pos_, in.size()));
    std::copy_n(in.data() + stdin_pos_, n, out);
    stdin_pos_ += n;
    return static_cast<int32_t>(n);
  }
  OpenFile* f = FileFor(h);
  if (!f) return Fail(kInvalidHandle);
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t r = ::read(f->fd, p + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Fail(DosErrorFor(errno));
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int32_t>(done);
}

int32_t Dos::ReadFar(machine::FileHandle h, machine::FarPtr buffer, uint16_t count) {
  // The bytes are staged in host memory and stored one by one through the machine, so nothing is
  // written there when the read fails or finds end of file.
  std::vector<uint8_t> bytes(count);
  const int32_t n = Read(h, bytes.data(), count);
  if (n <= 0) return n;
  const uint32_t base = buffer.Linear();
  for (int32_t i = 0; i < n; ++i)
    pc_.WriteLinear8(base + static_cast<uint32_t>(i), bytes[static_cast<size_t>(i)]);
  return n;
}

int32_t Dos::Write(machine::FileHandle h, const void* buffer, uint16_t count) {
  pc_.CheckInterrupt();
  if (h == 1 || h == 2) {
    const auto* text = static_cast<const char*>(buffer);
    if (h == 1)
      WriteStdout(text, count);
    else
      WriteStderr(text, count);
    return count;
  }
  OpenFile* f = FileFor(h);
  if (!f) return Fail(kInvalidHandle);
  if (!f->writable) return Fail(kAccessDenied);
  if (count == 0) {
    const off_t at = ::lseek(f->fd, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(f->fd, at) != 0) return Fail(DosErrorFor(errno));
    return 0;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t w = ::write(f->fd, p + done, count - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) {
      // A full disk: DOS returns the bytes it wrote, fewer than asked (none
      // at all, too) with carry clear; the C library then says why.
      last_error_ = kDiskFull;
      break;
    }
    if (w == 0) {
      last_error_ = kDiskFull;
      break;
    }
    if (w < 0) {
      if (done > 0) break;  // DOS reports the bytes written
      return Fail(DosErrorFor(errno));
    }
    if (w == 0) break;
    done += static_cast<size_t>(w);
  }
  return static_cast<int32_t>(done);
}

int32_t Dos::Seek(machine::FileHandle h, int32_t offset, machine::SeekOrigin origin) {
  pc_.CheckInterrupt();
  OpenFile* f = FileFor(h);
  if (!f) return Fail(kInvalidHandle);
  const int whence = origin == machine::SeekOrigin::kStart     ? SEEK_SET
                     : origin == machine::SeekOrigin::kCurrent ? SEEK_CUR
                                                               : SEEK_END;
  const off_t at = ::lseek(f->fd, offset, whence);
  if (at < 0) return Fail(kInvalidFunction);
  if (at > INT32_MAX) return Fail(kInvalidFunction);
  return static_cast<int32_t>(at);
}

int16_t Dos::Close(machine::FileHandle h) {
  pc_.CheckInterrupt();
  if (h >= 0 && h < 5) return 0;
  OpenFile* f = FileFor(h);
  if (!f) return Fail(kInvalidHandle);
  const int rc = ::close(f->fd);
  files_[static_cast<size_t>(h)].reset();
  if (rc != 0) return Fail(DosErrorFor(errno));
  return 0;
}

// A failed test sets the error, as the C library's existence test sets errno.
bool Dos::Exists(const char* name) {
  pc_.CheckInterrupt();
  std::string path;
  if (const int16_t e = Resolve(name, false, path)) return Fail(e), false;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return Fail(kFileNotFound), false;
  return true;
}

int16_t Dos::Delete(const char* name) {
  pc_.CheckInterrupt();
  std::string path;
  if (const int16_t e = Resolve(name, false, path)) return Fail(e);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || InBoardFolder(path)) return Fail(kAccessDenied);
  if (::unlink(path.c_str()) != 0) return Fail(DosErrorFor(errno));
  return 0;
}

bool Dos::WildcardMatch(std::string_view pattern, std::string_view name) {
  const std::string p = FcbForm(pattern);
  const std::string n = FcbForm(name);
  // Both forms have 11 characters, so one index serves both. A "?" also matches the padding:
  // "A?.TXT" finds A.TXT, while "*" alone finds only names without an extension.
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

int16_t Dos::FindFirst(const char* pattern, machine::FindData& found) {
  pc_.CheckInterrupt();
  std::string_view p(pattern ? pattern : "");
  if (p.size() >= 2 && p[1] == ':') {
    if (UpperChar(p[0]) != 'C') return Fail(kPathNotFound);
    p.remove_prefix(2);
  } else if (!p.empty() && p[0] == '/') {
    return Fail(kPathNotFound);
  }
  size_t last = p.size();
  while (last > 0 && !IsSeparator(p[last - 1])) --last;
  const std::string_view file = p.substr(last);
  std::string dir;
  if (const int16_t e = ResolveDirectory(p.substr(0, last), dir)) return Fail(e);
  if (file.empty()) return Fail(kNoMoreFiles);

  Search search;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const auto name = DosName(entry.path().filename().string());
    if (!name || !WildcardMatch(file, *name)) continue;
    const auto size = entry.file_size(ec);
    search.matches.emplace_back(
        *name, ec ? 0u : static_cast<uint32_t>(std::min<uintmax_t>(size, UINT32_MAX)));
  }
  std::sort(search.matches.begin(), search.matches.end());
  search.matches.erase(std::unique(search.matches.begin(), search.matches.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       search.matches.end());
  if (search.matches.empty()) return Fail(kNoMoreFiles);
  // Searches that were never finished are forgotten after a while.
  if (searches_.size() >= 16) searches_.erase(searches_.begin());
  const uint32_t cookie = next_search_++;
  return NextMatch(searches_[cookie] = std::move(search), found, cookie);
}

int16_t Dos::FindNext(machine::FindData& found) {
  auto it = searches_.find(found.cookie);
  if (it == searches_.end()) return Fail(kNoMoreFiles);
  // The cookie is passed by value because NextMatch clears `found` before filling it in.
  return NextMatch(it->second, found, found.cookie);
}

int16_t Dos::NextMatch(Search& search, machine::FindData& found, uint32_t cookie) {
  if (search.next >= search.matches.size()) {
    // This destroys the object `search` refers to, so it must not be used afterwards.
    searches_.erase(cookie);
    return Fail(kNoMoreFiles);
  }
  const auto& [name, size] = search.matches[search.next++];
  found = machine::FindData{};
  // Copies at most one character less than the field holds and relies on the record just cleared
  // for the closing zero.
  std::copy_n(name.data(), std::min<size_t>(name.size(), sizeof found.name - 1), found.name);
  found.size = size;
  found.cookie = cookie;
  return 0;
}

int32_t Dos::LogExec(const std::string& program, const std::string& args, int32_t rc) {
  pc_.log().Add("exec", pc_.clock().now_us(),
                {{"program", program}, {"arguments", args}, {"return_code", rc}});
  return rc;
}

std::optional<std::vector<uint8_t>> Dos::ReadProgram(const char* program) {
  std::string path;
  if (Resolve(program, false, path) != 0) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Conventional memory bounds what DOS could load.
  constexpr size_t kMaxBytes = 0xA0000;
  std::vector<uint8_t> bytes;
  uint8_t chunk[0x8000];
  for (;;) {
    const ssize_t r = ::read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + r);
    if (bytes.size() > kMaxBytes) break;
  }
  ::close(fd);
  return bytes;
}

std::optional<std::vector<uint8_t>> Dos::DosExecutable(const char* program) {
  std::optional<std::vector<uint8_t>> file = ReadProgram(program);
  if (!file) return std::nullopt;
  const std::vector<uint8_t>& bytes = *file;
  auto starts = [&](std::string_view magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  if (starts("MZ") || starts("ZM")) return file;
  const bool host = starts("#!") || starts("\177ELF");
  const std::string name = Upper(program);
  if (!host && name.size() > 4 && name.compare(name.size() - 4, 4, ".COM") == 0) return file;
  return std::nullopt;
}

int32_t Dos::Exec(const char* program, const char* args) {
  const std::string prog_text = program ? program : "";
  const std::string args_text = args ? args : "";
  if (child_runner_) {
    if (const auto file = DosExecutable(program))
      return LogExec(prog_text, args_text, child_runner_(prog_text, *file, args_text));
  }
  auto log = [&](int32_t rc) { return LogExec(prog_text, args_text, rc); };
  std::string path;
  if (const int16_t e = Resolve(program, false, path)) return log(Fail(e));
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ::access(path.c_str(), X_OK) != 0)
    return log(Fail(kAccessDenied));

  std::vector<std::string> words = SplitCommandTail(args_text);
  words.insert(words.begin(), path);
  ChildPipes pipes;
  if (!pipes.Open()) return log(Fail(kNotEnoughMemory));
  const pid_t pid = SpawnChild(words, directory_, pipes);
  pipes.CloseChildEnds();
  if (pid < 0) return log(Fail(kNotEnoughMemory));
  int exec_errno = 0;
  const bool exec_failed = pipes.ExecFailed(exec_errno);
  RelayChildOutput(pipes.TakeParentEnd(pipes.out), pipes.TakeParentEnd(pipes.err), pid);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Whatever it left running in its group goes with it, as at the end of a
  // DOS program.
  ::kill(-pid, SIGKILL);
  int32_t rc;
  if (exec_failed) {
    rc = log(Fail(exec_errno == ENOENT ? kFileNotFound : kAccessDenied));
  } else if (WIFEXITED(wstatus)) {
    rc = log(WEXITSTATUS(wstatus));
  } else {
    rc = log(WIFSIGNALED(wstatus) ? (128 + WTERMSIG(wstatus)) & 0xFF : 255);
  }
  pc_.CheckInterrupt();
  return rc;
}

// In the order the program writes them; the descriptors are closed.
// An interrupted run ends the program's process group first (SIGTERM, and
// SIGKILL for what still holds the pipes a while later), so that its ending
// is waited for.
void Dos::RelayChildOutput(int out_fd, int err_fd, int child) {
  constexpr int kGraceMs = 2000;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_fds = 2;
  bool terminated = false, killed = false;
  char buf[4096];
  while (open_fds > 0) {
    const int ready =
        terminated ? ::poll(fds, 2, killed ? -1 : kGraceMs) : PollUnlessInterrupted(fds, 2, -1);
    if (ready < 0 && errno != EINTR) break;
    if (PendingInterrupt() != 0 && !terminated) {
      terminated = true;
      ::kill(-child, SIGTERM);
      continue;
    }
    if (ready == 0) {  // the grace is over
      killed = true;
      ::kill(-child, SIGKILL);
      continue;
    }
    if (ready < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        if (i == 0)
          WriteStdout(buf, static_cast<size_t>(r));
        else
          WriteStderr(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
}

bool Dos::ReadHostLine(std::string& line) {
  pc_.console().Flush();  // the question is seen before it is answered
  line.clear();
  bool any = false;
  char c;
  for (;;) {
    pollfd input{0, POLLIN, 0};
    if (PollUnlessInterrupted(&input, 1, -1) < 0 && errno == EINTR) {
      pc_.CheckInterrupt();
      continue;
    }
    const ssize_t r = ::read(0, &c, 1);
    if (r < 0 && errno == EINTR) {
      pc_.CheckInterrupt();
      continue;
    }
    if (r <= 0) return any;
    any = true;
    if (c == '\n') return true;
    line += c;
  }
}

uint16_t Dos::ReadLine(char* buffer, uint16_t capacity) {
  if (capacity == 0) return 0;
  const ConsoleStreams& streams = pc_.options().streams;
  const std::string& in = streams.stdin_text;
  std::string line;
  if (stdin_pos_ < in.size()) {
    const size_t end = in.find('\n', stdin_pos_);
    const size_t stop = end == std::string::npos ? in.size() : end;
    line = in.substr(stdin_pos_, stop - stdin_pos_);
    stdin_pos_ = end == std::string::npos ? in.size() : end + 1;
  } else if (streams.stdin_from_host) {
    ReadHostLine(line);
    // A signal that came with the end of input (or the line) is answered
    // first.
    pc_.CheckInterrupt();
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Like DOS's buffered input: what does not fit is lost.
  const size_t n = std::min<size_t>(line.size(), capacity - 1u);
  std::copy_n(line.data(), n, buffer);
  buffer[n] = 0;
  pc_.video().EchoInput(std::string_view(buffer, n));
  return static_cast<uint16_t>(n);
}

void Dos::WriteStdout(const char* text, size_t length) {
  pc_.video().ConsoleOutput(std::string_view(text, length), false);
}

void Dos::WriteStderr(const char* text, size_t length) {
  pc_.video().ConsoleOutput(std::string_view(text, length), true);
}

const char* Dos::ErrorText(int16_t error) { return machine::DosErrorMessage(error); }

machine::DosDateTime Dos::DateTime() {
  machine::DosDateTime dt;
  const auto& fixed = pc_.board().config.fixed_clock;
  ClockFields c;
  // A fixed clock makes runs repeatable; text that does not parse falls through to the host's
  // local time.
  if (fixed && ParseClockText(*fixed, c)) {
    dt.year = static_cast<uint16_t>(c.year);
    dt.month = static_cast<uint8_t>(c.month);
    dt.day = static_cast<uint8_t>(c.day);
    dt.hour = static_cast<uint8_t>(c.hour);
    dt.minute = static_cast<uint8_t>(c.minute);
    dt.second = static_cast<uint8_t>(c.second);
    return dt;
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Years outside 1980 to 2099 are moved to the nearer end, which keeps them in the range of DOS
  // dates.
  dt.year = static_cast<uint16_t>(std::clamp(tm.tm_year + 1900, 1980, 2099));
  dt.month = static_cast<uint8_t>(tm.tm_mon + 1);
  dt.day = static_cast<uint8_t>(tm.tm_mday);
  dt.hour = static_cast<uint8_t>(tm.tm_hour);
  dt.minute = static_cast<uint8_t>(tm.tm_min);
  // The host may report a leap second as 60, which becomes 59.
  dt.second = static_cast<uint8_t>(std::min(tm.tm_sec, 59));
  return dt;
}

uint16_t Dos::Allocate(uint16_t paragraphs) {
  // Added in 32 bits so that a large request cannot wrap: 0x9000 + 0x8000 is 0x11000, not 0x1000.
  // A return of 0 means failure.
  if (uint32_t{next_segment_} + paragraphs > kEndOfMemorySegment) {
    last_error_ = kNotEnoughMemory;
    return 0;
  }
  const uint16_t segment = next_segment_;
  // Blocks are handed out in rising order, each starting where the last one ended; a request for 0
  // paragraphs returns the next segment without reserving it.
  next_segment_ = static_cast<uint16_t>(next_segment_ + paragraphs);
  return segment;
}

}  // namespace vpc
