// Running a DOS executable on an emulated x86 processor (Unicorn) on the
// virtual PC: the same devices, firmware, BIOS Service API, DOS and board as
// the built-in utility, reached only through the program's own instructions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vpc/runner.h"

namespace vpc {

// The processor generation the emulated processor shows a program (--x86-cpu):
// an 8086 keeps FLAGS bits 12-15 set and knows no instruction of the 80186
// on, an 80286 in real mode keeps them clear and knows no 32-bit
// instruction. For trying a program's processor check.
enum class X86Cpu { k8086, k80286, k80386 };
bool ParseX86Cpu(std::string_view text, X86Cpu& cpu);

// What the program executed (--x86-count): its instructions, and of them
// the ones that wrote memory (a push or a call is a store too). Counting
// costs a hook per instruction, so a run counts only when asked.
struct X86Counts {
  uint64_t instructions = 0;
  uint64_t stores = 0;
};

struct X86Options {
  X86Cpu cpu = X86Cpu::k80386;
  // --x86-strict: every data access is checked against its segment's limit
  // as a real processor keeps it (64 KB in real mode unless flat real mode
  // gave it more), and the BIOS Service API's entry checks ES's limit too.
  // A breach ends the run with status 250. Slow: for chosen runs.
  bool strict = false;
  X86Counts* counts = nullptr;  // counts the program, not its children
};

// Runs `args[0]`, an MZ or COM program on drive C:, with the other `args` as
// its command line. Nothing when the program cannot be started at all (no
// such file, not an executable, arguments DOS cannot pass, a board the
// emulated processor does not model); `error` says why and the board is
// untouched.
std::optional<RunResult> RunDosExecutable(Board& board, const std::vector<std::string>& args,
                                          PcOptions options, std::string& error,
                                          const X86Options& x86 = {});

// Runs a DOS executable that a host program (the built-in utility) starts:
// `file` is its bytes, `program` its name, `tail` the command tail. It runs
// on the emulated processor above the memory DOS has handed out, as DOS runs
// a child, and its memory is free again at its end. The exit code, or a DOS
// error (negated) when it cannot be loaded; any other ending of the run is
// thrown as an EndingSignal.
int32_t RunDosChild(Pc& pc, const std::string& program, const std::vector<uint8_t>& file,
                    const std::string& tail);

}  // namespace vpc
