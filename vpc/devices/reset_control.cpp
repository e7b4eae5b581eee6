/*
 * Holds the three defined bits of the register and ends the run when the processor reset bit goes
 * from 0 to 1, if the board's configuration enables this port.
 */
#include "vpc/devices/reset_control.h"

#include "vpc/pc.h"

namespace vpc {

namespace {

constexpr uint8_t kHardReset = 0x02;
constexpr uint8_t kResetCpu = 0x04;
constexpr uint8_t kFullReset = 0x08;

}  // namespace

uint8_t ResetControl::Read8(uint16_t) { return value_; }

void ResetControl::Write8(uint16_t, uint8_t value) {
  // Compared with the old value_, so this must come before the store.
  const bool rising = (value & kResetCpu) && !(value_ & kResetCpu);
  value_ = value & (kHardReset | kResetCpu | kFullReset);
  if (rising && pc_.board().config.reset_cf9)
    pc_.End(EndingKind::kColdRestart, 0,
            value & kHardReset ? "reset control register 0xCF9 (hard reset)"
                               : "reset control register 0xCF9 (processor reset)");
}

}  // namespace vpc
