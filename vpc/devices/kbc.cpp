/*
 * Models the keyboard controller as a small state machine behind a data and a command port. A
 * command either acts at once, leaves a reply in the output buffer, or waits in pending_ for its
 * argument on the data port. Writes to the output port drive the A20 gate and can request a system
 * reset.
 */
#include "vpc/devices/kbc.h"

#include "vpc/pc.h"

namespace vpc {

namespace {

// Active low: a cleared bit means reset.
constexpr uint8_t kOutNotReset = 0x01;
constexpr uint8_t kOutA20 = 0x02;
constexpr uint8_t kStatusSystemFlag = 0x04;
constexpr uint8_t kStatusCommand = 0x08;
constexpr uint8_t kStatusUnlocked = 0x10;

enum Command : uint8_t {
  kReadCommandByte = 0x20,
  kWriteCommandByte = 0x60,
  kSelfTest = 0xAA,
  kReadOutputPort = 0xD0,
  kWriteOutputPort = 0xD1,
  kA20Off = 0xDD,
  kA20On = 0xDF,
  kPulseFirst = 0xF0,
};

}  // namespace

void Kbc::Reset() {
  output_port_ = 0xDD;  // not in reset, A20 off, keyboard lines idle
  command_byte_ = 0x45;
  pending_ = 0;
  output_full_ = false;
  last_was_command_ = false;
  input_busy_until_ = 0;
}

uint8_t Kbc::Read8(uint16_t port) {
  if (port == kDataPort) {
    // Reading empties the buffer but keeps the byte, so another read without a new reply returns
    // the same value.
    output_full_ = false;
    return output_buffer_;
  }
  uint8_t status = kStatusSystemFlag | kStatusUnlocked;
  if (output_full_) status |= kStatusOutputFull;
  // Busy is a matter of time alone: the command has already taken effect, and the flag drops once
  // the clock reaches the deadline.
  if (pc_.clock().now_us() < input_busy_until_) status |= kStatusInputFull;
  if (last_was_command_) status |= kStatusCommand;
  return status;
}

void Kbc::Write8(uint16_t port, uint8_t value) {
  input_busy_until_ = pc_.clock().now_us() + kInputBusyUs;
  last_was_command_ = port == kCommandPort;
  if (port == kCommandPort) {
    WriteCommand(value);
    return;
  }
  // The argument is consumed once; a second data byte finds nothing pending and falls to the
  // default case.
  const uint8_t command = pending_;
  pending_ = 0;
  switch (command) {
    case kWriteOutputPort: WriteOutputPort(value); break;
    case kWriteCommandByte: command_byte_ = value; break;
    default: break;  // a byte for the keyboard itself
  }
}

void Kbc::WriteCommand(uint8_t command) {
  // A new command abandons one still waiting for its argument.
  pending_ = 0;
  if (command >= kPulseFirst) {
    // The low four bits select lines by being 0, hence the inversion: 0xFE gives 0x01 and pulses
    // reset, 0xFF gives 0 and does nothing.
    PulseOutputPort(static_cast<uint8_t>(~command & 0x0F));
    return;
  }
  switch (command) {
    case kReadCommandByte: Respond(command_byte_); break;
    case kWriteCommandByte:
    case kWriteOutputPort: pending_ = command; break;
    case kSelfTest: Respond(0x55); break;
    case kReadOutputPort: Respond(output_port_); break;
    case kA20Off: WriteOutputPort(output_port_ & ~kOutA20); break;
    // Changes the A20 bit alone: 0xDD after Reset becomes 0xDF.
    case kA20On: WriteOutputPort(output_port_ | kOutA20); break;
    default: break;
  }
}

void Kbc::WriteOutputPort(uint8_t value) {
  output_port_ = value;
  pc_.set_a20((value & kOutA20) != 0);
  if (!(value & kOutNotReset)) SystemReset("keyboard controller output port");
}

void Kbc::PulseOutputPort(uint8_t bits_low) {
  if (bits_low & kOutNotReset) SystemReset("keyboard controller reset pulse");
}

void Kbc::Respond(uint8_t value) {
  output_buffer_ = value;
  output_full_ = true;
}

void Kbc::SystemReset(const char* how) {
  // On a board without reset_kbc the request is ignored.
  if (pc_.board().config.reset_kbc) pc_.End(EndingKind::kColdRestart, 0, how);
}

}  // namespace vpc
