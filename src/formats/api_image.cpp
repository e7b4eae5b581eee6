#include "formats/api_image.h"

#include "support/bytes.h"

namespace {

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

constexpr char kBuildName[] = "BIOS SERVICE API";
constexpr uint32_t kBuildNameAt = 0x10;
constexpr uint32_t kSystemIdAt = 0x20;
constexpr uint32_t kInterfaceVersionAt = 0x24;

bool TagAt(const uint8_t* image, uint32_t at) {
  for (uint32_t i = 0; i < 4; ++i) {
    if (image[at + i] != kApiHeaderTag[i]) return false;
  }
  return true;
}

}  // namespace

void BuildApiImage(uint8_t* image, uint32_t system_id, uint8_t flags, uint32_t code_base) {
  for (uint32_t i = 0; i < kApiImageSize; ++i) image[i] = 0;
  for (uint32_t i = 0; i < 4; ++i) image[apihdr::Tag + i] = kApiHeaderTag[i];
  image[apihdr::Length] = kApiImageHeaderLength;
  image[apihdr::Flags] = flags;
  StoreLe16(image + apihdr::EntryOffset, kApiImageEntry);
  StoreLe32(image + apihdr::CodeBase, code_base);

  for (uint32_t i = 0; i + 1 < sizeof kBuildName; ++i)
    image[kBuildNameAt + i] = static_cast<uint8_t>(kBuildName[i]);
  StoreLe32(image + kSystemIdAt, system_id);
  StoreLe16(image + kInterfaceVersionAt, 0x0100);

  for (uint32_t i = 0; i < sizeof kEntryCode; ++i) image[kApiImageEntry + i] = kEntryCode[i];

  // The dispatcher's tables: a pattern tied to the board, so that an image
  // built for another board differs throughout.
  uint32_t x = system_id ^ 0x5A17C3E9u;
  for (uint32_t i = kApiImageEntry + sizeof kEntryCode; i < kApiImageSize; ++i) {
    x = x * 1103515245u + 12345u;
    image[i] = static_cast<uint8_t>(x >> 16);
  }
  // No second ApiHeader tag anywhere behind the first.
  for (uint32_t i = 1; i + 3 < kApiImageSize; ++i) {
    if (TagAt(image, i)) image[i + 2] = 0xC8;
  }
  const uint32_t sum_at = kApiImageHeaderLength - 1;
  image[sum_at] = 0;
  image[sum_at] = SumComplement(ByteSum(image, kApiImageHeaderLength));
}
