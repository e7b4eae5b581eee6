// Byte-level facts every reader and writer of the board's images shares: the
// byte sum that makes a block valid and little-endian field access.
#pragma once

#include <cstddef>
#include <cstdint>

// Blocks, images and files are valid when all their bytes add up to 0 modulo
// 256; writers store the two's complement of the rest's sum.
template <typename ReadByte>
constexpr uint8_t SumBytes(uint32_t count, ReadByte read_byte) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + read_byte(i));
  return sum;
}
constexpr uint8_t ByteSum(const uint8_t* bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}
// The byte that makes a block whose other bytes sum to `sum` valid.
constexpr uint8_t SumComplement(uint8_t sum) { return static_cast<uint8_t>(-sum); }

constexpr uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
constexpr void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
