// Port 0xED: nothing decodes it; programs write it only to spend one bus
// cycle between accesses to slow chips.
#pragma once

#include <cstdint>

#include "machine/ports.h"
#include "vpc/io_bus.h"

namespace vpc {

class IoDelay : public PortDevice {
 public:
  static constexpr uint16_t kPort = port::kIoDelay;

  uint8_t Read8(uint16_t) override { return 0xFF; }
  void Write8(uint16_t, uint8_t) override {}
  void Reset() override {}
};

}  // namespace vpc
