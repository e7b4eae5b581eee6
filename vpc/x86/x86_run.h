// Running a DOS executable on an emulated x86 processor (Unicorn) on the
// virtual PC: the same devices, firmware, BIOS Service API, DOS and board as
// the built-in utility, reached only through the program's own instructions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vpc/runner.h"

namespace vpc {

// Runs `args[0]`, an MZ or COM program on drive C:, with the other `args` as
// its command line. Nothing when the program cannot be started at all (no
// such file, not an executable, arguments DOS cannot pass, a board the
// emulated processor does not model); `error` says why and the board is
// untouched.
std::optional<RunResult> RunDosExecutable(Board& board, const std::vector<std::string>& args,
                                          PcOptions options, std::string& error);

}  // namespace vpc
