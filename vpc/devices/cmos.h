// The real-time clock's CMOS RAM behind ports 0x70 (index, bit 7 = NMI
// disable) and 0x71 (data). The 128 bytes are the board's cmos.bin; every
// data read and write is logged.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "machine/ports.h"
#include "vpc/io_bus.h"

namespace vpc {

class Cmos : public PortDevice {
 public:
  static constexpr uint16_t kIndexPort = port::kCmosIndex;
  static constexpr uint16_t kDataPort = port::kCmosData;

  explicit Cmos(Pc& pc) : pc_(pc) {}

  uint8_t Read8(uint16_t port) override;
  void Write8(uint16_t port, uint8_t value) override;
  void Reset() override;

  uint8_t index() const { return index_; }
  bool nmi_disabled() const { return nmi_disabled_; }

 private:
  nlohmann::json Access(uint8_t value) const;

  Pc& pc_;
  uint8_t index_ = 0;
  bool nmi_disabled_ = false;
  int writes_ = 0;  // of this run, for power_off_after_cmos_write
};

}  // namespace vpc
