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

// Where DOS puts the first program: the environment, then the PSP, with the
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

// Where DOS puts a program: its environment, then its PSP (the program from
// PSP + 0x10 paragraphs on), and the memory it is given up to `memory_top`.
// The first program's defaults are fixed; a child's come after the memory
// its parent holds (ChildPlacement).
struct Placement {
  uint16_t environment = kEnvironmentSegment;
  uint16_t psp = kPspSegment;
  uint16_t parent_psp = kPspSegment;  // the first program is its own parent
  uint16_t memory_top = kMemoryTopSegment;
  uint16_t terminate_ip = 0, terminate_cs = 0;  // where the program's end returns to
  std::vector<std::string> variables{"COMSPEC=C:\\COMMAND.COM"};
};

// The "NAME=value" strings of the environment at `segment`.
std::vector<std::string> EnvironmentStrings(const PhysicalMemory& memory, uint16_t segment);

// A child's placement from `first_free` on: an environment with `variables`
// and `path`, then the PSP.
Placement ChildPlacement(uint16_t first_free, uint16_t parent_psp,
                         std::vector<std::string> variables, const std::string& path);

// Places the environment, the PSP and the program in memory and applies the
// relocations. The registers to start with, where the image lies and the
// first paragraph above the program's memory block; nullopt when it does not
// fit into the memory given.
struct LoadedProgram {
  StartRegisters regs;
  uint32_t image_start = 0;  // linear
  uint16_t end_segment = 0;
};
std::optional<LoadedProgram> LoadDosProgram(PhysicalMemory& memory, const DosProgram& program,
                                            const std::string& path, const std::string& tail,
                                            const Placement& placement = {});

}  // namespace x86
}  // namespace vpc
