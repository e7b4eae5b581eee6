// PCI configuration mechanism 1: the address register is the double word
// at 0xCF8, the data window 0xCFC-0xCFF. Two functions answer: the host
// bridge (0:0.0) and the south bridge (0:17.0), whose register 0x4F resets
// the system when bit 0 is set with bit 3 clear.
#pragma once

#include <array>
#include <cstdint>

#include "machine/ports.h"
#include "vpc/io_bus.h"

namespace vpc {

class PciConfig : public PortDevice {
 public:
  static constexpr uint16_t kAddressPort = port::kPciConfigAddress;
  static constexpr uint16_t kDataPort = port::kPciConfigData;
  static constexpr uint8_t kSouthBridgeDevice = 17;
  static constexpr uint8_t kResetRegister = 0x4F;

  explicit PciConfig(Pc& pc) : pc_(pc) {}

  uint8_t Read8(uint16_t port) override;
  void Write8(uint16_t port, uint8_t value) override;
  bool HasDwordRegister(uint16_t port) const override { return port == kAddressPort; }
  uint32_t Read32(uint16_t port) override;
  void Write32(uint16_t port, uint32_t value) override;
  void Reset() override;

  uint32_t address() const { return address_; }
  // Configuration byte of bus 0 (for checks): 0xFF for absent functions.
  uint8_t ConfigByte(uint8_t device, uint8_t function, uint8_t reg) const;

 private:
  using Space = std::array<uint8_t, 256>;
  Space* Function(uint32_t address);
  const Space* Function(uint8_t device, uint8_t function) const;

  Pc& pc_;
  uint32_t address_ = 0;
  Space host_bridge_{};
  Space south_bridge_{};
};

}  // namespace vpc
