/*
 * Builds the microcode patch area for a board and copies it into its flash image. The area is made
 * from the inside out: one update derived from the board's CPUID value and platform ID, then a
 * header and erased slots around it, then placement at an offset computed from the flash size. The
 * same config yields the same bytes, as the filler is seeded from it.
 */
#include "vpc/default_microcode.h"

#include <algorithm>

#include "formats/microcode.h"

namespace vpc {

std::optional<uint32_t> DefaultPatchAreaOffset(const BoardConfig& config) {
  const uint32_t size = config.FlashSize();
  // Dividing first keeps the product within 32 bits; the mask then rounds down to a 4 KB page. For
  // 0x80000 bytes: 0x8000 * 7 = 0x38000, giving 0x38040.
  const uint32_t at = ((size / 16) * 7 & ~0xFFFu) + 0x40;
  if (uint64_t{at} + patcharea::kHeaderSize + kDefaultPatchAreaSize > size) return std::nullopt;
  return at;
}

std::vector<uint8_t> DefaultMicrocodeUpdate(const BoardConfig& config, uint32_t revision) {
  std::vector<uint8_t> u(ucode::kDefaultTotalSize);
  // Data like the flash's filler: never 0xC9, so that no tag appears in it.
  uint32_t x = 0x1B873593u ^ config.cpu_leaf1_eax ^ revision;
  for (auto& b : u) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(0x80 | (x >> 24));
    if (b == 0xC9) b = 0xCA;
  }
  // Clears the filler from the header, so that fields not stored below read as zero.
  std::fill(u.begin(), u.begin() + ucode::kHeaderSize, 0);
  StoreLe32(&u[ucode::HeaderVersion], 1);
  StoreLe32(&u[ucode::UpdateRevision], revision);
  StoreLe32(&u[ucode::Date], kDefaultUpdateDate);
  StoreLe32(&u[ucode::ProcessorSignature], config.cpu_leaf1_eax);
  StoreLe32(&u[ucode::LoaderRevision], 1);
  // One bit per platform ID: ID 5 gives 0x20.
  StoreLe32(&u[ucode::ProcessorFlags], 1u << (config.cpu_platform_id & 7));
  SealIntelUpdate(u.data());  // data size 0: the fixed 2048-byte layout
  return u;
}

std::vector<uint8_t> DefaultIntelPatchArea(const BoardConfig& config) {
  std::vector<uint8_t> area(patcharea::kHeaderSize + kDefaultPatchAreaSize, 0xFF);
  WritePatchAreaHeader(area.data(), kIntelAreaName, kDefaultPatchAreaSize, kSlotFormat);
  const std::vector<uint8_t> update = DefaultMicrocodeUpdate(config, kDefaultUpdateRevision);
  std::copy(update.begin(), update.end(), area.begin() + patcharea::kHeaderSize);
  return area;
}

void PlaceDefaultIntelPatchArea(const BoardConfig& config, std::vector<uint8_t>& flash) {
  const std::optional<uint32_t> at = DefaultPatchAreaOffset(config);
  // A longer buffer is accepted, since the offset comes from the board's size, not the buffer's.
  if (!at || flash.size() < config.FlashSize()) return;
  const std::vector<uint8_t> area = DefaultIntelPatchArea(config);
  std::copy(area.begin(), area.end(), flash.begin() + *at);
}

}  // namespace vpc
