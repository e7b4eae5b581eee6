// A virtual PC with the BIOS Service API ready to be called: flat real mode
// on, the work areas placed, ApiEntry at the ROM API. Request blocks are
// written straight into physical memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/run.h"
#include "platform/phys_memory.h"
#include "support/test_machine.h"
#include "vpc/firmware/bios_api.h"

namespace bapitest {

constexpr uint32_t Tag(char a, char b) { return MakeTag(a, b); }

struct ApiRig {
  explicit ApiRig(const vpc::BoardConfig& config = {}) : tm(config) {
    Run& run = tm.run();
    PlaceWorkAreas(run);
    EnterFlatMode(run);
    run.Api.ApiEntry = vpc::BiosApi::RomEntry();
    run.BoardSystemId = tm.pc().api().SystemId();
  }

  Run& run() { return tm.run(); }
  vpc::PhysicalMemory& mem() { return tm.pc().memory(); }
  uint32_t ctl() { return run().WorkArea2M; }
  uint32_t in() { return run().WorkArea3M; }
  uint32_t out() { return run().WorkArea4M; }

  // Control block: request word, tag, parameter; bytes 0xA-0xF as given.
  void Control(uint32_t tag, uint32_t param, std::vector<uint8_t> tail = {0, 0, 0, 0, 0, 0}) {
    mem().Write16(ctl(), 0x0400);
    mem().Write32(ctl() + 2, tag);
    mem().Write32(ctl() + 6, param);
    for (size_t i = 0; i < tail.size(); ++i)
      mem().Write8(ctl() + 0xA + static_cast<uint32_t>(i), tail[i]);
  }
  // A block of the form length word, word 0, buffer, count, 0.
  void Descriptor(uint32_t block, uint16_t length, uint32_t buffer, uint32_t count) {
    mem().Write16(block, length);
    mem().Write16(block + 2, 0);
    mem().Write32(block + 4, buffer);
    mem().Write32(block + 8, count);
    mem().Write32(block + 0xC, 0);
  }

  // Calls the API at `entry` (the ROM entry by default); the ending, if any.
  std::optional<vpc::Ending> Call() { return Call(run().Api.ApiEntry); }
  std::optional<vpc::Ending> Call(machine::FarPtr entry) {
    return tm.Call([&](Run& r) { r.M.FarCall(entry, in(), out(), ctl()); });
  }

  uint8_t status() { return mem().Read8(ctl() + 0xA); }
  uint16_t error() { return mem().Read16(ctl() + 0xB); }

  std::vector<uint8_t> Bytes(uint32_t addr, size_t n) { return tm.Get(addr, n); }
  void Put(uint32_t addr, const std::vector<uint8_t>& bytes) { tm.Put(addr, bytes); }
  std::vector<nlohmann::json> Events(const std::string& name) { return tm.Events(name); }

  test::TestMachine tm;
};

}  // namespace bapitest
