// The 8042 keyboard controller: status and commands on 0x64, data on 0x60.
// What the utility needs of it is the output port (bit 0 holds the system
// in reset when clear, bit 1 is the A20 gate) and the reset pulse.
#pragma once

#include <cstdint>

#include "machine/ports.h"
#include "vpc/io_bus.h"

namespace vpc {

class Kbc : public PortDevice {
 public:
  static constexpr uint16_t kDataPort = port::kPs2Data;
  static constexpr uint16_t kCommandPort = port::kPs2Status;
  static constexpr uint8_t kStatusOutputFull = 0x01;
  static constexpr uint8_t kStatusInputFull = 0x02;
  // How long the controller's firmware takes to pick up a written byte.
  static constexpr uint64_t kInputBusyUs = 3;

  explicit Kbc(Pc& pc) : pc_(pc) {}

  uint8_t Read8(uint16_t port) override;
  void Write8(uint16_t port, uint8_t value) override;
  void Reset() override;

  uint8_t output_port() const { return output_port_; }

 private:
  void WriteCommand(uint8_t command);
  void WriteOutputPort(uint8_t value);
  void PulseOutputPort(uint8_t bits_low);
  void Respond(uint8_t value);
  void SystemReset(const char* how);

  Pc& pc_;
  uint8_t output_port_ = 0;
  uint8_t command_byte_ = 0;
  uint8_t pending_ = 0;  // command awaiting its data byte on 0x60
  uint8_t output_buffer_ = 0;
  bool output_full_ = false;
  bool last_was_command_ = false;
  uint64_t input_busy_until_ = 0;
};

}  // namespace vpc
