#include "vpc/devices/diskette.h"

#include "vpc/pc.h"

namespace vpc {

void Diskette::Reset() {
  dor_ = 0x0C;  // controller enabled, DMA and interrupt on, drive 0, motors off
  dor_writes_ = 0;
}

uint8_t Diskette::Read8(uint16_t port) { return port == kDorPort ? dor_ : 0xFF; }

void Diskette::Write8(uint16_t port, uint8_t value) {
  if (port != kDorPort) return;
  dor_ = value;
  ++dor_writes_;
  pc_.log().Add("dor-write", pc_.clock().now_us(), {{"value", value}});
}

}  // namespace vpc
