#include "vpc/io_bus.h"

#include "vpc/pc.h"

namespace vpc {

IoBus::IoBus(Pc& pc) : pc_(pc), ports_(std::make_unique<std::array<PortDevice*, 0x10000>>()) {
  ports_->fill(nullptr);
}

void IoBus::Reset() {
  ports_->fill(nullptr);
  last_read_ = LastRead{};
}

void IoBus::Map(uint16_t first, uint16_t count, PortDevice* device) {
  for (uint32_t p = first; p < uint32_t{first} + count && p <= 0xFFFF; ++p) (*ports_)[p] = device;
}

// Nothing answers an undecoded port: the data lines float high.
uint8_t IoBus::Peek8(uint16_t port) {
  PortDevice* d = (*ports_)[port];
  return d ? d->Read8(port) : 0xFF;
}

void IoBus::Poke8(uint16_t port, uint8_t value) {
  if (PortDevice* d = (*ports_)[port]) d->Write8(port, value);
}

// A program that polls a port until its value changes (the refresh toggle
// of port 0x61 in a delay loop) need not pay host time for every read: a
// read that repeats the one before it, with nothing between them (no time,
// no other port, no event, no output), takes the virtual time up to the
// moment the value can change. The program sees each change at the same
// virtual time as with one bus cycle per read, only fewer reads before it.
bool IoBus::RepeatsLastRead(uint16_t port) const {
  return port == last_read_.port && pc_.clock().now_us() == last_read_.at_us &&
         pc_.log().events().size() == last_read_.events &&
         pc_.console().output_count() == last_read_.output;
}

uint8_t IoBus::In8(uint16_t port) {
  PortDevice* d = (*ports_)[port];
  if (d == nullptr || !pc_.options().skip_polling) {
    pc_.Advance(kCycleUs);
    last_read_.port = 0x10000;
    return d ? d->Read8(port) : 0xFF;
  }
  // What the device told at the read before still holds when nothing
  // happened since.
  const uint64_t now = pc_.clock().now_us();
  const bool skip = RepeatsLastRead(port) && last_read_.stable_until_us > now + kCycleUs;
  pc_.Advance(skip ? last_read_.stable_until_us - now : kCycleUs);
  uint64_t until = 0;
  const uint8_t value = d->Read8Stable(port, until);
  last_read_ = {port, pc_.clock().now_us(), pc_.log().events().size(), pc_.console().output_count(),
                until};
  return value;
}

void IoBus::Out8(uint16_t port, uint8_t value) {
  pc_.Advance(kCycleUs);
  Poke8(port, value);
}

uint16_t IoBus::In16(uint16_t port) {
  pc_.Advance(kCycleUs);
  const uint8_t lo = Peek8(port);
  return static_cast<uint16_t>(lo | (Peek8(static_cast<uint16_t>(port + 1)) << 8));
}

void IoBus::Out16(uint16_t port, uint16_t value) {
  pc_.Advance(kCycleUs);
  Poke8(port, static_cast<uint8_t>(value));
  Poke8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

uint32_t IoBus::In32(uint16_t port) {
  pc_.Advance(kCycleUs);
  PortDevice* d = (*ports_)[port];
  if (d && d->HasDwordRegister(port)) return d->Read32(port);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{Peek8(static_cast<uint16_t>(port + i))} << (8 * i);
  return v;
}

void IoBus::Out32(uint16_t port, uint32_t value) {
  pc_.Advance(kCycleUs);
  PortDevice* d = (*ports_)[port];
  if (d && d->HasDwordRegister(port)) {
    d->Write32(port, value);
    return;
  }
  for (int i = 0; i < 4; ++i)
    Poke8(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace vpc
