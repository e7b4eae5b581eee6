// A virtual PC built in code for the hardware tests, driven only through
// the machine interface (ports, processor, memory) as a program drives it.
#pragma once

#include <functional>
#include <optional>

#include "machine/machine.h"
#include "vpc/board.h"
#include "vpc/ending.h"
#include "vpc/pc.h"

namespace vpctest {

struct Rig {
  explicit Rig(const vpc::BoardConfig& config = {}, vpc::PcOptions options = {})
      : board(vpc::Board::FromConfig(config)), pc(board, std::move(options)) {}

  machine::Machine& m() { return pc.machine(); }
  uint64_t now() { return pc.clock().now_us(); }

  // How `body` ended the run, or nullopt when it returned.
  std::optional<vpc::Ending> Ends(const std::function<void(machine::Machine&)>& body) {
    try {
      body(m());
    } catch (const vpc::EndingSignal& s) {
      return s.ending;
    }
    return std::nullopt;
  }

  // The last event of the run with this name, or null.
  nlohmann::json LastEvent(const std::string& name) const {
    const auto& all = board.events.events();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if ((*it)["event"] == name) return *it;
    return nullptr;
  }

  vpc::Board board;
  vpc::Pc pc;
};

// The program's way into flat real mode: a three-entry descriptor table in
// its code segment, PE on, ES loaded with `selector`, PE off.
inline void LoadEsThroughGdt(machine::Machine& m, uint16_t selector) {
  static const uint8_t kGdt[24] = {0,    0,    0, 0, 0, 0,    0,    0,  //
                                   0xFF, 0xFF, 0, 0, 0, 0x93, 0x8F, 0,  //
                                   0xFF, 0xFF, 0, 0, 0, 0x93, 0x00, 0};
  const uint16_t cs = m.ReadCs();
  const machine::FarPtr table{cs, 0x100};
  const machine::FarPtr image{cs, 0x200};
  for (uint16_t i = 0; i < 24; ++i) m.FarWrite8(table.Plus(i), kGdt[i]);
  const uint32_t base = table.Linear();
  const uint8_t img[6] = {24,
                          0,
                          static_cast<uint8_t>(base),
                          static_cast<uint8_t>(base >> 8),
                          static_cast<uint8_t>(base >> 16),
                          static_cast<uint8_t>(base >> 24)};
  for (uint16_t i = 0; i < 6; ++i) m.FarWrite8(image.Plus(i), img[i]);
  m.Cli();
  m.Lgdt(image);
  m.WriteCr0(m.ReadCr0() | machine::kCr0ProtectionEnable);
  m.ShortJump();
  m.LoadEs(selector);
  m.WriteCr0(m.ReadCr0() & ~machine::kCr0ProtectionEnable);
  m.ShortJump();
  m.Sti();
}

// Output port 0xDF or 0xDD through command 0xD1, as the program does it.
inline void KbcWriteOutputPort(machine::Machine& m, uint8_t value) {
  auto wait = [&] {
    for (int i = 0; i < 65536 && (m.In8(0x64) & 0x02); ++i) {
    }
  };
  wait();
  m.Out8(0x64, 0xD1);
  wait();
  m.Out8(0x60, value);
  wait();
  m.Out8(0x64, 0xFF);
  wait();
}

}  // namespace vpctest
