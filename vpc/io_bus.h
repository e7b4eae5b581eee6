// The I/O port space: 64K byte ports, each decoded to at most one device.
// Every access is one ISA bus cycle of virtual time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace vpc {

class Pc;

// A device behind one or more ports, modelled after a chip: byte handlers
// that decode the port, and a reset apart from construction.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t Read8(uint16_t port) = 0;
  virtual void Write8(uint16_t port, uint8_t value) = 0;
  // A port whose double-word access is a register of its own rather than
  // four byte ports (the PCI configuration address).
  virtual bool HasDwordRegister(uint16_t /*port*/) const { return false; }
  virtual uint32_t Read32(uint16_t /*port*/) { return 0xFFFFFFFFu; }
  virtual void Write32(uint16_t /*port*/, uint32_t /*value*/) {}
  // Read8, and in `until` the first virtual microsecond after now at which
  // a byte read of `port` could give another value, if only time passes; 0
  // when the device cannot tell. Earlier than the change is allowed, later
  // never.
  virtual uint8_t Read8Stable(uint16_t port, uint64_t& until) {
    until = 0;
    return Read8(port);
  }
  virtual void Reset() = 0;
};

class IoBus {
 public:
  static constexpr uint64_t kCycleUs = 1;

  explicit IoBus(Pc& pc);

  void Map(uint16_t first, uint16_t count, PortDevice* device);
  // Every port undecoded and no read remembered, as built (a PC set back).
  void Reset();

  uint8_t In8(uint16_t port);
  void Out8(uint16_t port, uint8_t value);
  uint16_t In16(uint16_t port);
  void Out16(uint16_t port, uint16_t value);
  uint32_t In32(uint16_t port);
  void Out32(uint16_t port, uint32_t value);

 private:
  uint8_t Peek8(uint16_t port);
  void Poke8(uint16_t port, uint8_t value);
  bool RepeatsLastRead(uint16_t port) const;

  Pc& pc_;
  std::unique_ptr<std::array<PortDevice*, 0x10000>> ports_;
  // The last byte read, to see a program polling a port that nothing else
  // changes.
  struct LastRead {
    uint32_t port = 0x10000;  // none
    uint64_t at_us = 0;
    size_t events = 0;
    uint64_t output = 0;
    uint64_t stable_until_us = 0;  // as the device told
  } last_read_;
};

}  // namespace vpc
