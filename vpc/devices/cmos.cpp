#include "vpc/devices/cmos.h"

#include "vpc/cpu.h"
#include "vpc/pc.h"

namespace vpc {

void Cmos::Reset() {
  index_ = 0x0D;  // where the BIOS leaves it
  nmi_disabled_ = false;
  writes_ = 0;
}

uint8_t Cmos::Read8(uint16_t port) {
  if (port != kDataPort) return 0xFF;  // the index register is write-only
  const auto& ram = pc_.board().cmos;
  const uint8_t value = index_ < ram.size() ? ram[index_] : 0xFF;
  pc_.log().Add("cmos-read", pc_.clock().now_us(), Access(value));
  return value;
}

// What a check of the utility's CMOS access needs: the byte, whether NMI
// was masked by the index write and whether interrupts were enabled.
nlohmann::json Cmos::Access(uint8_t value) const {
  return {{"index", index_},
          {"value", value},
          {"nmi_disabled", nmi_disabled_},
          {"interrupts", pc_.cpu().interrupts_enabled()}};
}

void Cmos::Write8(uint16_t port, uint8_t value) {
  if (port == kIndexPort) {
    index_ = value & 0x7F;
    nmi_disabled_ = (value & 0x80) != 0;
    return;
  }
  auto& ram = pc_.board().cmos;
  if (index_ >= ram.size()) return;
  ram[index_] = value;
  pc_.log().Add("cmos-write", pc_.clock().now_us(), Access(value));
  const std::optional<int>& power_off = pc_.board().config.power_off_after_cmos_write;
  if (power_off && *power_off == ++writes_)
    pc_.End(EndingKind::kPowerOffWait, 0, "power lost after CMOS write " + std::to_string(writes_));
}

}  // namespace vpc
