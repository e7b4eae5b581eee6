// The reset control register at port 0xCF9: a rising bit 2 resets the
// system (bit 1 chooses a hard reset over a processor-only one).
#pragma once

#include <cstdint>

#include "machine/ports.h"
#include "vpc/io_bus.h"

namespace vpc {

class ResetControl : public PortDevice {
 public:
  static constexpr uint16_t kPort = port::kPciReboot;

  explicit ResetControl(Pc& pc) : pc_(pc) {}

  uint8_t Read8(uint16_t port) override;
  void Write8(uint16_t port, uint8_t value) override;
  void Reset() override { value_ = 0; }

  uint8_t value() const { return value_; }

 private:
  Pc& pc_;
  uint8_t value_ = 0;
};

}  // namespace vpc
