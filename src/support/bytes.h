// Byte-level facts every reader and writer of the board's images shares: the
// byte sum that makes a block valid and little-endian field access.
#pragma once

#include <cstddef>
#include <cstdint>

// Blocks, images and files are valid when all their bytes add up to 0 modulo
// 256; writers store the two's complement of the rest's sum. A sum taken in
// pieces goes on from the sum of the pieces before (`sum`).
template <typename ReadByte>
constexpr uint8_t SumBytes(uint32_t count, ReadByte read_byte, uint8_t sum = 0) {
  for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + read_byte(i));
  return sum;
}
// The byte that makes a block whose other bytes sum to `sum` valid.
constexpr uint8_t SumComplement(uint8_t sum) { return static_cast<uint8_t>(-sum); }

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the PC is little-endian");

constexpr uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// One load where the compiler would otherwise put the bytes together (as
// -Os does for the 386).
constexpr uint32_t LoadLe32(const uint8_t* p) {
  if (!__builtin_is_constant_evaluated()) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
  }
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

// The byte sum of `count` bytes, taken four at a time in two 16-bit lanes
// that are folded before they can carry: whole images are summed, and a 386
// adding byte by byte takes four times as long. A sum taken in pieces goes
// on from the sum of the pieces before (`start`).
constexpr uint8_t ByteSum(const uint8_t* bytes, size_t count, uint8_t start = 0) {
  uint32_t sum = start;
  size_t i = 0;
  while (count - i >= 4) {
    uint32_t lanes = 0;
    for (uint32_t n = 0; n < 128 && count - i >= 4; ++n, i += 4) {
      const uint32_t x = LoadLe32(bytes + i);
      lanes += (x & 0x00FF00FFu) + ((x >> 8) & 0x00FF00FFu);
    }
    sum += (lanes & 0xFFFFu) + (lanes >> 16);
  }
  for (; i < count; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum);
}
