// The output of a verb: it appears whole, in place of a regular file or
// where nothing was, or not at all.
//
// The new bytes go into a temporary file in the target's folder: where the
// file system allows, an unnamed one (O_TMPFILE) that is linked in only by
// Commit, so that not even a killed run leaves anything behind; otherwise a
// named one, removed on failure and on SIGINT, SIGTERM or SIGHUP. "-" is
// standard output.
#pragma once

#include <span>
#include <string>

#include "lib/omf.h"

namespace omf {

class OutputFile {
 public:
  enum class Temporary { kUnnamedWherePossible, kNamed };

  // Throws Error when `path` exists and is not a regular file (a folder, a
  // symbolic link, a FIFO, a device node, a socket), or when no temporary
  // file can be made beside it.
  explicit OutputFile(std::string path, Temporary temporary = Temporary::kUnnamedWherePossible);
  // Without Commit the temporary file is removed and `path` stays as it was.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::span<const uint8_t> bytes);
  // Flushes the new file to the disk and puts it in place of `path`.
  void Commit();

  bool to_standard_output() const { return fd_ == 1; }
  // Whether the new file has no name until Commit.
  bool unnamed() const { return fd_ > 1 && temp_.empty(); }

 private:
  void LinkIn();
  void Abandon() noexcept;

  std::string path_;
  std::string dir_;
  std::string temp_;  // the named temporary file; empty for an unnamed one
  int fd_ = -1;
  bool committed_ = false;
};

// One OutputFile written whole and committed.
void WriteOutputFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace omf
