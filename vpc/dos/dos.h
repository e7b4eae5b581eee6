// DOS on a host folder: drive C: is the folder; names match without regard
// to case and new files are created upper-case.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "machine/machine.h"

namespace vpc {

class Pc;

class Dos {
 public:
  Dos(Pc& pc, std::string directory);
  ~Dos();

  machine::FileHandle Open(const char* name, machine::OpenMode mode);
  int32_t Read(machine::FileHandle h, void* buffer, uint16_t count);
  int32_t ReadFar(machine::FileHandle h, machine::FarPtr buffer, uint16_t count);
  int32_t Write(machine::FileHandle h, const void* buffer, uint16_t count);
  int32_t Seek(machine::FileHandle h, int32_t offset, machine::SeekOrigin origin);
  int16_t Close(machine::FileHandle h);
  bool Exists(const char* name);
  int16_t Delete(const char* name);
  int16_t FindFirst(const char* pattern, machine::FindData& found);
  int16_t FindNext(machine::FindData& found);
  int32_t Exec(const char* program, const char* args);
  uint16_t ReadLine(char* buffer, uint16_t capacity);
  void WriteStdout(const char* text, size_t length);
  void WriteStderr(const char* text, size_t length);
  int16_t LastError() const { return last_error_; }
  static const char* ErrorText(int16_t error);
  machine::DosDateTime DateTime();
  uint16_t Allocate(uint16_t paragraphs);

 private:
  Pc& pc_;
  std::string directory_;
  int16_t last_error_ = 0;
};

}  // namespace vpc
