// A run that has reached the job: board queried, work areas placed, the
// BIOS Service API found and the installed flash read, as the run sequence
// leaves it before the flash update or the archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bapi/api.h"
#include "bapi/discovery.h"
#include "core/run.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "support/bytes.h"
#include "support/test_machine.h"

namespace flashtest {

using Bytes = std::vector<uint8_t>;

struct FlashRig {
  explicit FlashRig(const vpc::BoardConfig& config = {}, std::string answers = {})
      : tm(config, std::move(answers)) {
    ready = !tm.Call([](Run& run) {
      QueryBoard(run);
      PlaceWorkAreas(run);
      DiscoverApi(run);
      run.ImageSize = QueryServiceSize(run, kTagReadFlash);
      ReadInstalledBios(run, kImageLimitReading);
      run.ImageSize = QueryServiceSize(run, kTagProgramSector);
      // As if an update as long as the flash had been loaded.
      StoreLe32(run.UpdateHeader + hdr::FileSize, run.ImageSize);
    });
    setup_out = tm.out().size();
  }

  Run& run() { return tm.run(); }
  vpc::Board& board() { return tm.board(); }
  vpc::PhysicalMemory& mem() { return tm.pc().memory(); }
  std::optional<vpc::Ending> Call(const std::function<void(Run&)>& body) { return tm.Call(body); }
  // What the run printed after the set-up.
  std::string Out() const { return tm.out().substr(setup_out); }

  void Put(uint32_t addr, const Bytes& bytes) { tm.Put(addr, bytes); }
  Bytes Get(uint32_t addr, size_t n) { return tm.Get(addr, n); }
  // The update header of the run, as the loader leaves it.
  void SetUpdateHeader(const Bytes& file) {
    std::copy(file.begin(), file.begin() + kHeaderSize, run().UpdateHeader);
  }

  std::vector<nlohmann::json> Events(const std::string& name) { return tm.Events(name); }

  test::TestMachine tm;
  bool ready = false;
  size_t setup_out = 0;
};

}  // namespace flashtest
