// The virtual PC of the configuration targets: the session's PC set back
// onto the default board, with a fresh run that has the board queried, the
// work areas placed and flat real mode on. The targets read only what the
// input put into the work areas.
#pragma once

#include "core/run.h"
#include "fuzz_rig.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "vpc/board.h"

namespace fuzz {

class ConfigRig {
 public:
  ConfigRig() : rig_(DefaultBoard()) {
    QueryBoard(rig_.run());
    PlaceWorkAreas(rig_.run());
    EnterFlatMode(rig_.run());
  }

  Run& run() { return rig_.run(); }
  vpc::Board& board() { return rig_.board(); }
  const std::filesystem::path& dir() const { return rig_.dir(); }

 private:
  Rig rig_;
};

}  // namespace fuzz
