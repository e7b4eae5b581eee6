// A run that has reached the microcode jobs, on a board whose flash holds
// the patch area a test gives, with the files a test puts on its drive C:.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bapi/api.h"
#include "bapi/discovery.h"
#include "core/run.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "support/test_machine.h"
#include "vpc/default_microcode.h"
#include "vpc/firmware/bios_api.h"

namespace mctest {

using Bytes = std::vector<uint8_t>;

// The board's flash with `area` at the default patch area's place (that one
// overwritten with filler first); an empty area leaves no area at all.
inline vpc::Board BoardWithArea(const vpc::BoardConfig& config, const Bytes& area,
                                uint32_t at = 0) {
  vpc::Board board = vpc::Board::FromConfig(config);
  if (const auto place = vpc::DefaultPatchAreaOffset(config)) {
    std::fill_n(board.flash.begin() + *place, 16 + vpc::kDefaultPatchAreaSize, 0x5A);
    if (at == 0) at = *place;
  }
  std::copy(area.begin(), area.end(), board.flash.begin() + at);
  return board;
}

struct Rig {
  explicit Rig(vpc::Board board, std::string answers = {}) : tm(std::move(board), answers) {
    ready = !tm.Call([](Run& run) {
      QueryBoard(run);
      PlaceWorkAreas(run);
      DiscoverApi(run);
      run.ImageSize = QueryServiceSize(run, kTagReadFlash);
      ReadInstalledBios(run, kImageLimitReading);
    });
    setup_out = tm.out().size();
  }

  Run& run() { return tm.run(); }
  std::optional<vpc::Ending> Call(const std::function<void(Run&)>& body) { return tm.Call(body); }
  std::string Out() const { return tm.out().substr(setup_out); }
  void File(const std::string& name, const Bytes& bytes) { tm.dir().Write(name, bytes); }
  const Bytes& Flash() { return tm.pc().api().chip().content(); }
  std::vector<int> Sectors() {
    std::vector<int> numbers;
    for (const auto& e : tm.Events("sector")) numbers.push_back(e["number"]);
    return numbers;
  }

  test::TestMachine tm;
  bool ready = false;
  size_t setup_out = 0;
};

}  // namespace mctest
