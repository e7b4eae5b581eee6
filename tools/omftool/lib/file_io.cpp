#include "lib/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace omf {
namespace {

[[noreturn]] void Fail(const std::string& path, const char* what, int err) {
  throw Error(path + ": " + what + ": " + std::strerror(err));
}

}  // namespace

Bytes ReadFile(const std::string& path) {
  const bool standard_input = path == "-";
  const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(path, "cannot open", errno);
  Bytes data;
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      if (!standard_input) ::close(fd);
      Fail(standard_input ? "standard input" : path, "cannot read", err);
    }
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  if (!standard_input) ::close(fd);
  return data;
}

}  // namespace omf
