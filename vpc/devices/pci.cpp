/*
 * Answers configuration accesses from two 256-byte arrays, one for each function present. A
 * program stores an address with a double-word write, then moves data a byte at a time through the
 * window, and each data access decodes the stored address afresh to find its array. A byte written
 * to the south bridge's reset register can also end the run.
 */
#include "vpc/devices/pci.h"

#include "vpc/pc.h"

namespace vpc {

namespace {

constexpr uint32_t kEnable = 0x80000000u;
constexpr uint8_t kFirstWritable = 0x40;  // the standard header is read-only here
constexpr uint8_t kResetEnableClear = 0x08;
constexpr uint8_t kResetTrigger = 0x01;

void PutIds(std::array<uint8_t, 256>& s, uint16_t vendor, uint16_t device, uint8_t class_code,
            uint8_t subclass) {
  s.fill(0);
  s[0x00] = static_cast<uint8_t>(vendor);
  s[0x01] = static_cast<uint8_t>(vendor >> 8);
  s[0x02] = static_cast<uint8_t>(device);
  s[0x03] = static_cast<uint8_t>(device >> 8);
  s[0x0A] = subclass;
  s[0x0B] = class_code;
}

}  // namespace

void PciConfig::Reset() {
  address_ = 0;
  PutIds(host_bridge_, 0x1106, 0x3189, 0x06, 0x00);
  PutIds(south_bridge_, 0x1106, 0x3177, 0x06, 0x01);
  south_bridge_[0x0E] = 0x80;  // multi-function
  south_bridge_[kResetRegister] = kResetEnableClear;
}

const PciConfig::Space* PciConfig::Function(uint8_t device, uint8_t function) const {
  if (function != 0) return nullptr;
  if (device == 0) return &host_bridge_;
  if (device == kSouthBridgeDevice) return &south_bridge_;
  return nullptr;
}

PciConfig::Space* PciConfig::Function(uint32_t address) {
  // 0x8000884C, for example, has the enable bit, bus 0, device 17 and function 0; the register
  // number in its low byte is left to the callers.
  if (!(address & kEnable) || ((address >> 16) & 0xFF) != 0) return nullptr;
  const auto device = static_cast<uint8_t>((address >> 11) & 0x1F);
  const auto function = static_cast<uint8_t>((address >> 8) & 0x07);
  return const_cast<Space*>(static_cast<const PciConfig*>(this)->Function(device, function));
}

uint8_t PciConfig::ConfigByte(uint8_t device, uint8_t function, uint8_t reg) const {
  const Space* s = Function(device, function);
  return s ? (*s)[reg] : 0xFF;
}

uint32_t PciConfig::Read32(uint16_t) { return address_; }

// The mask clears the two lowest bits, so the register is double-word aligned and the port
// supplies the rest: 0x4C read through 0xCFF reaches 0x4F.
void PciConfig::Write32(uint16_t, uint32_t value) { address_ = value & 0x80FFFFFCu; }

uint8_t PciConfig::Read8(uint16_t port) {
  if (port < kDataPort) return 0xFF;  // byte access to the address register
  const Space* s = Function(address_);
  if (!s) return 0xFF;
  return (*s)[(address_ & 0xFC) + (port - kDataPort)];
}

void PciConfig::Write8(uint16_t port, uint8_t value) {
  if (port < kDataPort) return;
  Space* s = Function(address_);
  if (!s) return;
  const auto reg = static_cast<uint8_t>((address_ & 0xFC) + (port - kDataPort));
  if (reg < kFirstWritable) return;
  (*s)[reg] = value;
  // The test looks at the byte just written, not at a change of bits: 0x01 triggers, 0x09 does
  // not.
  if (s == &south_bridge_ && reg == kResetRegister && (value & kResetTrigger) &&
      !(value & kResetEnableClear) && pc_.board().config.reset_pci)
    pc_.End(EndingKind::kColdRestart, 0, "PCI reset register 0:17.0 0x4F");
}

}  // namespace vpc
