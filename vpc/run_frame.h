// The frame of one run on a fresh virtual PC, whatever runs in it (the
// built-in utility, a test's program, a DOS executable under --x86).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vpc/board.h"
#include "vpc/pc.h"
#include "vpc/runner.h"

namespace vpc {

// The "start" event of a run: the program as typed and its arguments.
void LogStart(Pc& pc, const std::string& program, const std::vector<std::string>& args);

// Builds a Pc of the board and calls `body`, which starts the program and
// ends by throwing the run's ending; an exception of the virtual PC's own
// becomes a fault of the run. Output the caller gave no sink for is
// collected into the result. `body` returns false when the program could
// not be started at all: then nothing is returned.
std::optional<RunResult> RunOnPc(Board& board, PcOptions options,
                                 const std::function<bool(Pc&)>& body);

}  // namespace vpc
