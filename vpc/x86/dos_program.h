// A DOS executable as DOS loads it: an MZ program with its relocations, or a
// COM image, placed above a program segment prefix (PSP) and an environment
// that carries the program's path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vpc {

class PhysicalMemory;

namespace x86 {

// Where DOS puts the program: the environment, then the PSP, with the
// program itself from the PSP + 0x10 paragraphs on (segment 0x1000, where
// the built-in utility's code segment is too).
inline constexpr uint16_t kEnvironmentSegment = 0x0F00;
inline constexpr uint16_t kPspSegment = 0x0FF0;
inline constexpr uint16_t kLoadSegment = kPspSegment + 0x10;
// The first paragraph above conventional memory.
inline constexpr uint16_t kMemoryTopSegment = 0xA000;
// DOS's limit for the command tail (without the length byte and the CR).
inline constexpr size_t kMaxTail = 126;

struct StartRegisters {
  uint16_t cs = 0, ip = 0, ss = 0, sp = 0, ds = 0, es = 0;
};

// An executable read from drive C:.
struct DosProgram {
  bool is_mz = false;
  std::vector<uint8_t> image;  // the load module (MZ: without the header)
  std::vector<std::pair<uint16_t, uint16_t>> relocations;  // offset, segment
  uint16_t min_paragraphs = 0;                             // needed beyond the load module
  uint16_t max_paragraphs = 0;
  uint16_t cs = 0, ip = 0, ss = 0, sp = 0;  // relative to the load segment (MZ)
};

// Parses the bytes of an executable; an error names what is wrong.
std::optional<DosProgram> ParseDosProgram(const std::vector<uint8_t>& file, std::string& error);

// The command tail DOS hands over for `args`, or an error when DOS could not
// pass them unchanged (a blank or nothing in an argument, more than 126
// characters).
std::optional<std::string> CommandTail(const std::vector<std::string>& args, std::string& error);

// Places the environment, the PSP and the program in memory and applies the
// relocations. The registers to start with, and the first paragraph above
// the program's memory block; nullopt when it does not fit below 640 KB.
struct LoadedProgram {
  StartRegisters regs;
  uint16_t end_segment = 0;
};
std::optional<LoadedProgram> LoadDosProgram(PhysicalMemory& memory, const DosProgram& program,
                                            const std::string& path, const std::string& tail);

}  // namespace x86
}  // namespace vpc
