// The values of a vpc board folder that decide what the utility does with a
// file there: its board.json's identity, release, release limit, sectors
// and NVRAM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/inspect.h"

namespace omf {

// The board's sector sizes when board.json names none (vpc's default board).
inline const std::vector<uint32_t> kDefaultBoardSectors(16, 0x10000);

// Reads DIR/board.json as vpc does for these knobs, with vpc's defaults for
// the knobs it leaves out (docs/vpc.md): BoardSystemId from board_id,
// release and release limit as the utility reads them through INT 15h.
// Throws Error naming the file and the knob it cannot read.
Board ReadBoardFolder(const std::string& dir);

}  // namespace omf
