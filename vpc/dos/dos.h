// DOS on a host folder: drive C: is the folder; names match without regard
// to case and new files are created upper-case. Names that would leave the
// folder ("..", host paths beginning with "/", other drives) are refused as
// "path not found".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/dos_errors.h"
#include "machine/machine.h"

namespace vpc {

class Pc;

class Dos {
 public:
  // DOS error codes the calls return (negated).
  static constexpr int16_t kInvalidFunction = 1;
  static constexpr int16_t kFileNotFound = 2;
  static constexpr int16_t kPathNotFound = 3;
  static constexpr int16_t kTooManyOpenFiles = 4;
  static constexpr int16_t kAccessDenied = 5;
  static constexpr int16_t kInvalidHandle = 6;
  static constexpr int16_t kNotEnoughMemory = 8;
  static constexpr int16_t kNoMoreFiles = 18;
  static constexpr int16_t kWriteProtected = 19;
  static constexpr int16_t kDiskFull = machine::kDosErrorDiskFull;
  static constexpr int16_t kFileExists = 80;

  // Handles 0-4 are the standard devices; files get 5 to kMaxHandles - 1.
  static constexpr int kMaxHandles = 20;
  // Conventional memory handed out by Allocate: above the program, below
  // 640 KB.
  static constexpr uint16_t kFirstFreeSegment = 0x2000;
  static constexpr uint16_t kEndOfMemorySegment = 0xA000;

  Dos(Pc& pc, std::string directory);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  machine::FileHandle Open(const char* name, machine::OpenMode mode);
  int32_t Read(machine::FileHandle h, void* buffer, uint16_t count);
  int32_t ReadFar(machine::FileHandle h, machine::FarPtr buffer, uint16_t count);
  // A count of 0 cuts the file at the current position, as DOS does.
  int32_t Write(machine::FileHandle h, const void* buffer, uint16_t count);
  int32_t Seek(machine::FileHandle h, int32_t offset, machine::SeekOrigin origin);
  int16_t Close(machine::FileHandle h);
  bool Exists(const char* name);
  int16_t Delete(const char* name);
  // Normal files whose 8.3 name matches (`*` and `?`), in name order.
  int16_t FindFirst(const char* pattern, machine::FindData& found);
  int16_t FindNext(machine::FindData& found);
  // Runs a program of the folder to its end: a DOS executable through the
  // child runner, anything else as a host executable, whose output goes to
  // DOS's standard output and error. The exit code, or a DOS error (negated).
  int32_t Exec(const char* program, const char* args);
  // The bytes of a file of the folder as DOS's loader takes them: at most
  // one byte more than conventional memory holds. Nothing when there is no
  // such file.
  std::optional<std::vector<uint8_t>> ReadProgram(const char* program);
  // The bytes of `program` when it is a DOS executable (an MZ program, or a
  // COM file that is not a host script or ELF program); nothing otherwise.
  std::optional<std::vector<uint8_t>> DosExecutable(const char* program);
  // Runs a DOS executable (its name, its bytes, the command tail) on the
  // emulated processor over this PC's memory; the exit code, or a DOS error
  // (negated).
  using ChildRunner = std::function<int32_t(
      const std::string& program, const std::vector<uint8_t>& file, const std::string& tail)>;
  void set_child_runner(ChildRunner runner) { child_runner_ = std::move(runner); }
  // The "exec" event of a program that ended (or could not start); `rc`.
  int32_t LogExec(const std::string& program, const std::string& args, int32_t rc);
  uint16_t ReadLine(char* buffer, uint16_t capacity);
  // Standard output and error are the console: the screen, and the host's
  // standard output and error.
  void WriteStdout(const char* text, size_t length);
  void WriteStderr(const char* text, size_t length);
  int16_t LastError() const { return last_error_; }
  static const char* ErrorText(int16_t error);
  machine::DosDateTime DateTime();
  uint16_t Allocate(uint16_t paragraphs);
  // Where Allocate hands out memory from: above a program loaded into
  // memory, whose block ends below `segment`.
  void set_first_free_segment(uint16_t segment) { next_segment_ = segment; }
  uint16_t first_free_segment() const { return next_segment_; }

  // DOS wildcard match of an 8.3 name (both upper case).
  static bool WildcardMatch(std::string_view pattern, std::string_view name);

 private:
  struct OpenFile {
    int fd = -1;
    bool writable = false;
  };
  struct Search {
    std::vector<std::pair<std::string, uint32_t>> matches;  // DOS name, size
    size_t next = 0;
  };

  // The host path for a DOS name: 0, or the DOS error. `create` allows the
  // last part not to exist yet (it then becomes upper case).
  int16_t Resolve(const char* name, bool create, std::string& host_path);
  // A host file in the board folder (or a link into it), which DOS leaves
  // alone.
  bool InBoardFolder(const std::string& host_path) const;
  int16_t ResolveDirectory(std::string_view dos_dir, std::string& host_dir);
  int16_t Fail(int16_t error) {
    last_error_ = error;
    return static_cast<int16_t>(-error);
  }
  OpenFile* FileFor(machine::FileHandle h);
  // Counts the run's opens and, before the one board.json's
  // diskette_change names, puts the other diskette's file in.
  void CountOpen();
  int16_t NextMatch(Search& search, machine::FindData& found, uint32_t cookie);
  bool ReadHostLine(std::string& line);
  // Passes a program's output and error to DOS's until it closes both.
  void RelayChildOutput(int out_fd, int err_fd, int child);

  Pc& pc_;
  std::string directory_;
  int16_t last_error_ = 0;
  std::array<std::optional<OpenFile>, kMaxHandles> files_;
  std::map<uint32_t, Search> searches_;
  uint32_t next_search_ = 1;
  size_t stdin_pos_ = 0;
  int opens_ = 0;  // opens and creates of this run
  uint16_t next_segment_ = kFirstFreeSegment;
  ChildRunner child_runner_;
};

}  // namespace vpc
