// The microcode file a BIOS update's last step reads from the diskette: an
// update for the board's processor like the one its flash holds, as new or
// newer.
#pragma once

#include <cstdint>

#include "scenario/harness.h"
#include "vpc/default_microcode.h"

namespace scenario {

inline constexpr char kMicrocodeFile[] = "P6_INTEL.BIN";

inline Bytes MicrocodeUpdate(const vpc::BoardConfig& config,
                             uint32_t revision = vpc::kDefaultUpdateRevision) {
  return vpc::DefaultMicrocodeUpdate(config, revision);
}

// The board's own update on the diskette: the step runs and leaves the area
// as it is.
inline void PutInstalledMicrocode(const Bench& bench) {
  bench.WriteDos(kMicrocodeFile, MicrocodeUpdate(bench.config()));
}

}  // namespace scenario
