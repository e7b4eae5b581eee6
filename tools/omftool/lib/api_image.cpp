#include "lib/api_image.h"

#include <cstddef>

namespace omf {
namespace {

void Put16(std::vector<uint8_t>& v, std::size_t at, uint16_t value) {
  v[at] = static_cast<uint8_t>(value);
  v[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& v, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void SealHeader(std::vector<uint8_t>& image) {
  image[kApiHeaderLength - 1] = 0;
  uint8_t sum = 0;
  for (uint32_t i = 0; i < kApiHeaderLength; ++i) sum = static_cast<uint8_t>(sum + image[i]);
  image[kApiHeaderLength - 1] = static_cast<uint8_t>(-sum);
}

// The entry: a real-mode far procedure taking (input, output, control) as
// 32-bit arguments on the stack, which hands the control block to the
// dispatcher and returns far.
constexpr uint8_t kEntryCode[] = {
    0x55,                    // push bp
    0x8B, 0xEC,              // mov bp, sp
    0x66, 0x60,              // pushad
    0x1E, 0x06,              // push ds; push es
    0x66, 0x8B, 0x76, 0x0E,  // mov esi, [bp+0x0E]  control
    0x66, 0x8B, 0x5E, 0x06,  // mov ebx, [bp+0x06]  input
    0x66, 0x8B, 0x7E, 0x0A,  // mov edi, [bp+0x0A]  output
    0x0E, 0x1F,              // push cs; pop ds
    0xE8, 0x0A, 0x00,        // call dispatch
    0x07, 0x1F,              // pop es; pop ds
    0x66, 0x61,              // popad
    0x5D,                    // pop bp
    0xCB,                    // retf
};

}  // namespace

std::vector<uint8_t> BuildRomApiImage(uint32_t system_id, uint8_t flags, uint32_t code_base) {
  std::vector<uint8_t> image(kApiImageSize, 0);
  image[0] = 'S';
  image[1] = 'B';
  image[2] = 0xC9;
  image[3] = 0x4D;
  image[4] = kApiHeaderLength;
  image[7] = flags;
  Put16(image, 8, kApiEntryOffset);
  Put32(image, 10, code_base);

  // Identification of the API build and the board it drives.
  const char kName[] = "BIOS SERVICE API";
  for (std::size_t i = 0; i + 1 < sizeof kName; ++i)
    image[0x10 + i] = static_cast<uint8_t>(kName[i]);
  Put32(image, 0x20, system_id);
  Put16(image, 0x24, 0x0100);  // interface version

  for (std::size_t i = 0; i < sizeof kEntryCode; ++i) image[kApiEntryOffset + i] = kEntryCode[i];

  // The dispatcher's tables: a pattern tied to the board, so that an image
  // built for another board differs throughout.
  uint32_t x = system_id ^ 0x5A17C3E9u;
  for (uint32_t i = kApiEntryOffset + sizeof kEntryCode; i < kApiImageSize; ++i) {
    x = x * 1103515245u + 12345u;
    image[i] = static_cast<uint8_t>(x >> 16);
  }
  // No second ApiHeader tag anywhere behind the first.
  for (uint32_t i = 1; i + 3 < kApiImageSize; ++i) {
    if (image[i] == 'S' && image[i + 1] == 'B' && image[i + 2] == 0xC9 && image[i + 3] == 0x4D) {
      image[i + 2] = 0xC8;
    }
  }
  SealHeader(image);
  return image;
}

std::vector<uint8_t> BuildApiImage(uint32_t system_id) {
  return BuildRomApiImage(system_id, kApiFlagsRecoveryUse, 0);
}

}  // namespace omf
