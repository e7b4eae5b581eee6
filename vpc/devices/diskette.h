// The diskette controller's digital output register at port 0x3F2 (drive
// select, controller enable, DMA and interrupt enable, motor bits). Only the
// register is modelled: the utility switches the motors off before it
// leaves, and that write is what there is to see.
#pragma once

#include <cstdint>

#include "machine/ports.h"
#include "vpc/io_bus.h"

namespace vpc {

class Diskette : public PortDevice {
 public:
  static constexpr uint16_t kDorPort = port::kFdDor;

  explicit Diskette(Pc& pc) : pc_(pc) {}

  uint8_t Read8(uint16_t port) override;
  void Write8(uint16_t port, uint8_t value) override;
  void Reset() override;

  uint8_t dor() const { return dor_; }
  // How many times the program wrote the register.
  int dor_writes() const { return dor_writes_; }

 private:
  Pc& pc_;
  uint8_t dor_ = 0;
  int dor_writes_ = 0;
};

}  // namespace vpc
