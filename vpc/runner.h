// Running the utility on the virtual PC: one run on a loaded board, and the
// whole `vpc` command.
#pragma once

#include <string>
#include <vector>

#include "vpc/board.h"
#include "vpc/ending.h"
#include "vpc/pc.h"
#include "vpc/screen_image.h"

struct Run;

namespace vpc {

struct RunResult {
  Ending ending;
  std::string stdout_text;
  std::string stderr_text;
  std::string screen;  // the text screen at the end (Video::Dump)
  TextScreen cells;    // the same cells, and the cursor
};

// Runs the built-in utility once. `args` are the DOS arguments as typed,
// the program name first ("ROMSMITH.EXE", "/INFO", ...); DOS hands the
// utility argument 0 as "C:\" followed by that name. The board's contents
// and event log are changed in memory; the caller saves them.
RunResult RunUtility(Board& board, const std::vector<std::string>& args, PcOptions options);

// The same run with another program in place of the utility (a test's own
// sequence of machine calls). It must end through the machine, as the
// utility does; returning is a fault.
using ProgramEntry = void (*)(Run& run, int argc, char** argv);
RunResult RunProgram(Board& board, const std::vector<std::string>& args, PcOptions options,
                     ProgramEntry entry);

// The vpc command line; returns the exit status.
int VpcMain(int argc, char** argv);

}  // namespace vpc
