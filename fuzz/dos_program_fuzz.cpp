// The DOS executable reader of vpc --x86 on arbitrary files: a file is
// refused with a reason or parsed into a load module no larger than itself,
// and what is loaded stays within conventional memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vpc/memory.h"
#include "vpc/x86/dos_program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  std::string error;
  const auto program = vpc::x86::ParseDosProgram(file, error);
  if (!program) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (program->image.size() > size) __builtin_trap();
  // A fresh memory for each input: only conventional memory may change.
  vpc::PhysicalMemory memory(16u << 20);
  const auto loaded = vpc::x86::LoadDosProgram(memory, *program, "C:\\FUZZ.EXE", " /X");
  if (!loaded) return 0;
  if (loaded->end_segment > vpc::x86::kMemoryTopSegment) __builtin_trap();
  for (uint32_t a = 0xA0000; a < 0x100000; a += 0x1000)
    if (memory.Read8(a) != 0) __builtin_trap();
  return 0;
}
