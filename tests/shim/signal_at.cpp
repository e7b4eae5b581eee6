// A scenario's hand on vpc's system calls, loaded with LD_PRELOAD: raises a
// signal in the process right after the Nth call of one kind on one file,
// so that a run can be interrupted at an exact step (while the update file
// is read, between two sectors, in the middle of writing an archive),
// whatever the speed of the machine. Set by the environment:
//   SIGNAL_AT_FILE    the file's name (its last path part, in any case), or
//                     <stdout> for standard output
//   SIGNAL_AT_CALL    read, write (pwrite too), fsync (fdatasync too) or close
//   SIGNAL_AT_COUNT   which call of that kind on that file, 1 the first
//   SIGNAL_AT_SIGNAL  the signal's number
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxFd = 4096;

struct Plan {
  const char* file = nullptr;
  const char* call = "";
  long count = 0;
  int signal = 0;
};

const Plan& ThePlan() {
  static const Plan plan = [] {
    Plan p;
    const char* count = std::getenv("SIGNAL_AT_COUNT");
    const char* signal = std::getenv("SIGNAL_AT_SIGNAL");
    const char* call = std::getenv("SIGNAL_AT_CALL");
    p.file = std::getenv("SIGNAL_AT_FILE");
    if (call != nullptr) p.call = call;
    if (count != nullptr) p.count = std::strtol(count, nullptr, 10);
    if (signal != nullptr) p.signal = static_cast<int>(std::strtol(signal, nullptr, 10));
    return p;
  }();
  return plan;
}

bool watched[kMaxFd];
long seen = 0;

void Note(int fd, const char* path) {
  if (fd < 0 || fd >= kMaxFd || path == nullptr) return;
  const Plan& p = ThePlan();
  const char* slash = std::strrchr(path, '/');
  watched[fd] = p.file != nullptr && ::strcasecmp(slash ? slash + 1 : path, p.file) == 0;
}

// Standard output is not opened by name.
bool Watched(int fd) {
  const Plan& p = ThePlan();
  if (fd == STDOUT_FILENO) return p.file != nullptr && std::strcmp(p.file, "<stdout>") == 0;
  return fd >= 0 && fd < kMaxFd && watched[fd];
}

void Count(const char* call, int fd) {
  const Plan& p = ThePlan();
  if (!Watched(fd) || std::strcmp(call, p.call) != 0) return;
  if (++seen == p.count) std::raise(p.signal);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args) {
  const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return has_mode ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  static const auto real = Next<int (*)(const char*, int, ...)>("open");
  const int fd = real(path, flags, mode);
  Note(fd, path);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  static const auto real = Next<int (*)(const char*, int, ...)>("open64");
  const int fd = real(path, flags, mode);
  Note(fd, path);
  return fd;
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  static const auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  const int fd = real(dir, path, flags, mode);
  Note(fd, path);
  return fd;
}

ssize_t read(int fd, void* buffer, size_t count) {
  static const auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
  const ssize_t r = real(fd, buffer, count);
  Count("read", fd);
  return r;
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t r = real(fd, buffer, count);
  Count("write", fd);
  return r;
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const ssize_t r = real(fd, buffer, count, offset);
  Count("write", fd);
  return r;
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  const ssize_t r = real(fd, buffer, count, offset);
  Count("write", fd);
  return r;
}

int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  const int r = real(fd);
  Count("fsync", fd);
  return r;
}

int fdatasync(int fd) {
  static const auto real = Next<int (*)(int)>("fdatasync");
  const int r = real(fd);
  Count("fsync", fd);
  return r;
}

int close(int fd) {
  static const auto real = Next<int (*)(int)>("close");
  const int r = real(fd);
  Count("close", fd);
  if (fd >= 0 && fd < kMaxFd) watched[fd] = false;
  return r;
}

}  // extern "C"
