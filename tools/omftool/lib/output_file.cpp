#include "lib/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace omf {
namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& what, int err) {
  throw Error(path + ": " + what + ": " + std::strerror(err));
}

const char* NonRegularKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Only a regular file is ever replaced; a link is not followed.
void RefuseNonRegular(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    Fail(path, "cannot look at the output", errno);
  }
  if (!S_ISREG(st.st_mode)) {
    throw Error(path + ": the output exists and is " + NonRegularKind(st.st_mode) +
                "; omftool replaces only a regular file");
  }
}

// The signals that end a run from outside and leave its cleanup to it.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Named temporary files not yet committed, for the signal handler. Slots
// change only while the ending signals are blocked.
constexpr size_t kPendingSlots = 4;
std::array<char[4096], kPendingSlots> g_pending{};
volatile sig_atomic_t g_pending_used[kPendingSlots] = {};
struct sigaction g_previous[std::size(kEndingSignals)];
bool g_handlers_installed = false;

void RemovePendingAndReraise(int sig) {
  for (size_t i = 0; i < kPendingSlots; ++i) {
    if (g_pending_used[i] != 0) ::unlink(g_pending[i]);
  }
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  ::raise(sig);
}

class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

void InstallHandlers() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &g_previous[i]);
    // A signal the caller ignores (nohup) stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = RemovePendingAndReraise;
    sigemptyset(&sa.sa_mask);
    for (int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);
    ::sigaction(kEndingSignals[i], &sa, nullptr);
  }
}

bool AddPending(const std::string& temp) {
  if (temp.size() >= sizeof g_pending[0]) return false;
  SignalsBlocked blocked;
  InstallHandlers();
  for (size_t i = 0; i < kPendingSlots; ++i) {
    if (g_pending_used[i] == 0) {
      std::memcpy(g_pending[i], temp.c_str(), temp.size() + 1);
      g_pending_used[i] = 1;
      return true;
    }
  }
  return false;
}

void DropPending(const std::string& temp) {
  SignalsBlocked blocked;
  for (size_t i = 0; i < kPendingSlots; ++i) {
    if (g_pending_used[i] != 0 && temp == g_pending[i]) g_pending_used[i] = 0;
  }
}

// A name beside the target that nothing else uses, for an instant.
std::string TemporaryName(const std::string& dir, const std::string& path) {
  static std::mt19937 rng(std::random_device{}());
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08X", static_cast<unsigned>(rng()));
  return (std::filesystem::path(dir) /
          ("." + std::filesystem::path(path).filename().string() + suffix))
      .string();
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(std::string path, Temporary temporary) : path_(std::move(path)) {
  if (path_ == "-") {
    fd_ = 1;
    return;
  }
  RefuseNonRegular(path_);
  dir_ = std::filesystem::path(path_).parent_path().string();
  if (dir_.empty()) dir_ = ".";
  if (temporary == Temporary::kUnnamedWherePossible) {
    // The mode is taken through the umask, as for any new file.
    fd_ = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Commit names the file through /proc; without it, a named file is safer
    // than one that might find no way in.
    if (fd_ >= 0 && ::access(("/proc/self/fd/" + std::to_string(fd_)).c_str(), F_OK) == 0) return;
    if (fd_ >= 0) ::close(fd_);
  }
  std::string temp = (std::filesystem::path(dir_) /
                      ("." + std::filesystem::path(path_).filename().string() + ".XXXXXX"))
                         .string();
  {
    // The name is known to the handler before a signal can find the file.
    SignalsBlocked blocked;
    fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) Fail(path_, "cannot create a new file beside it", errno);
    temp_ = temp;
    if (!AddPending(temp_)) {
      Abandon();
      throw Error(path_ + ": too many outputs at once");
    }
  }
  if (::fchmod(fd_, NewFileMode()) != 0) {
    const int err = errno;
    Abandon();
    Fail(path_, "cannot set permissions", err);
  }
}

OutputFile::~OutputFile() {
  if (!committed_) Abandon();
}

void OutputFile::Abandon() noexcept {
  if (fd_ > 1) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    DropPending(temp_);
    temp_.clear();
  }
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
  // Whatever was printed before comes first.
  if (to_standard_output()) std::fflush(stdout);
  const std::string who = to_standard_output() ? std::string("standard output") : path_;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(who, "cannot write", errno);
    }
    done += static_cast<size_t>(n);
  }
}

void OutputFile::Commit() {
  if (committed_) return;
  if (to_standard_output()) {
    committed_ = true;
    return;
  }
  if (::fsync(fd_) != 0) Fail(path_, "cannot flush", errno);
  if (unnamed()) {
    LinkIn();
  } else {
    SignalsBlocked blocked;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
      Fail(path_, "cannot rename the new file into place", errno);
    }
    DropPending(temp_);
    temp_.clear();
  }
  committed_ = true;
  ::close(fd_);
  fd_ = -1;
  // The new name is durable only once the folder is flushed.
  const int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// An unnamed file gets a name by linkat: through /proc (which needs no
// privilege) or AT_EMPTY_PATH. Where nothing is at `path` it is linked there
// at once; over an existing file it is linked beside it and renamed, with
// the ending signals held off until the rename is done.
void OutputFile::LinkIn() {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  auto link_as = [&](const std::string& name) {
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return 0;
    }
    if (errno == EEXIST) return EEXIST;
    if (::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
  };
  SignalsBlocked blocked;
  int err = link_as(path_);
  if (err == 0) return;
  if (err != EEXIST) Fail(path_, "cannot link the new file in", err);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temp = TemporaryName(dir_, path_);
    err = link_as(temp);
    if (err == EEXIST) continue;
    if (err != 0) Fail(path_, "cannot link the new file in", err);
    if (::rename(temp.c_str(), path_.c_str()) != 0) {
      err = errno;
      ::unlink(temp.c_str());
      Fail(path_, "cannot rename the new file into place", err);
    }
    return;
  }
  Fail(path_, "cannot link the new file in", EEXIST);
}

void WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes) {
  OutputFile out(path);
  out.Write(bytes);
  out.Commit();
}

}  // namespace omf
