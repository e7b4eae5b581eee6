// The session's PC set back for each input of the microcode readers: a small board
// whose flash and drive C: hold what the input makes of them, reached as the
// run sequence leaves it (the API found, the installed flash read), with /P6
// and /Y so that no question waits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bapi/api.h"
#include "bapi/discovery.h"
#include "core/options.h"
#include "core/run.h"
#include "formats/microcode.h"
#include "fuzz_rig.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "vpc/board.h"
#include "vpc/ending.h"
#include "vpc/firmware/bios_api.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// Where an input's patch area goes in the 128 KB flash.
inline constexpr uint32_t kAreaOffset = 0x8000;

inline vpc::BoardConfig SmallBoard(bool amd) {
  vpc::BoardConfig config;
  config.sectors.assign(8, 0x4000);
  if (amd) {
    config.cpu_vendor = "AuthenticAMD";
    config.cpu_leaf1_eax = 0x00000F4A;
  }
  return config;
}

// The patch area header's tags followed by the input.
inline Bytes TaggedArea(const char* name, const uint8_t* data, size_t size) {
  Bytes area(kPatchAreaTag, kPatchAreaTag + 4);
  area.insert(area.end(), name, name + 4);
  area.insert(area.end(), data, data + size);
  return area;
}

class MicrocodeRig {
 public:
  // `area` goes into the flash at kAreaOffset (cut to fit); `files` onto
  // drive C:.
  MicrocodeRig(const vpc::BoardConfig& config, const Bytes& area,
               const std::vector<std::pair<std::string, Bytes>>& files)
      : rig_(WithArea(BoardFor(config), area)) {
    for (const auto& [name, bytes] : files) rig_.Write(name, bytes.data(), bytes.size());
  }

  // Brings the run to the job, then runs `job`; a processor fault (a read
  // or write the machine refuses) ends the fuzzing with a crash.
  void Job(const std::function<void(Run&)>& job) {
    Run& run = rig_.run();
    try {
      QueryBoard(run);
      PlaceWorkAreas(run);
      run.OptionFlags = opt::P6 | opt::Y;
      if (DiscoverApi(run) == -1) return;
      run.ImageSize = QueryServiceSize(run, kTagReadFlash);
      ReadInstalledBios(run, kImageLimitReading);
      job(run);
    } catch (const vpc::EndingSignal& ending) {
      if (ending.ending.kind == vpc::EndingKind::kFault) __builtin_trap();
    }
  }

  vpc::Pc& pc() { return rig_.pc(); }

 private:
  // The board of the last config asked for, built once for all inputs.
  static const vpc::Board& BoardFor(const vpc::BoardConfig& config) {
    static vpc::BoardConfig built;
    static vpc::Board board;
    if (board.flash.empty() || !(built == config)) {
      board = vpc::Board::FromConfig(config);
      built = config;
    }
    return board;
  }
  static const vpc::Board& WithArea(const vpc::Board& board, const Bytes& area) {
    static vpc::Board with;
    with = board;
    const size_t room = with.flash.size() - kAreaOffset;
    std::copy(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(std::min(room, area.size())),
              with.flash.begin() + kAreaOffset);
    return with;
  }

  Rig rig_;
};

// Traps when any byte of `before` outside [from, to) differs in `after`.
inline void SameOutside(const Bytes& before, const Bytes& after, size_t from, size_t to) {
  if (before.size() != after.size()) __builtin_trap();
  for (size_t i = 0; i < before.size(); ++i) {
    if ((i < from || i >= to) && before[i] != after[i]) __builtin_trap();
  }
}

}  // namespace fuzz
