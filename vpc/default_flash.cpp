#include "vpc/default_flash.h"

#include <cstdio>
#include <cstring>

#include "formats/module_area.h"
#include "formats/update_file.h"
#include "support/bytes.h"
#include "vpc/default_microcode.h"

namespace vpc {

namespace {

// A system BIOS of modules in the top sectors: two "R" modules of their own
// SubClass, one "R" module of SubClass 5 (the only one of the 3 to 6
// family, so any of those SubClasses finds it), "L" modules with and
// without a MasBlock (one with its SubClass in the top byte of MaxLength),
// and a module of another class that the table leaves out.
constexpr DefaultModule kModules[] = {
    {0x40000, 'R', 0x01, false, 0x00, 0x1, {'4', '0'}, 0xC000, 0xF000, false, 0, 0},
    {0x30000, 'R', 0x05, false, 0x71, 0x1, {'2', '3'}, 0x6000, 0x8000, true, 0x02, 0x05},
    {0x27000, 'L', 0x02, true, 0x10, 0x2, {'1', '1'}, 0x1800, 0x2000, false, 0, 0},
    {0x20000, 'L', 0x03, false, 0x20, 0x0, {'3', '0'}, 0x0C00, 0x1000, true, 0x01, 0x03},
    {0x1C000, 'R', 0x02, false, 0x00, 0x1, {'1', '4'}, 0x5000, 0x6000, true, 0x00, 0x02},
    {0x14000, 'D', 0x00, false, 0x00, 0x0, {'1', '0'}, 0x0800, 0x1000, false, 0, 0},
};

// Bytes that stand for code and compressed data: never ASCII and never
// 0xC9, so that no tag or signature the utility searches for appears by
// chance.
void Filler(uint8_t* bytes, size_t n, uint32_t seed) {
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    uint8_t b = static_cast<uint8_t>(0x80 | (x >> 24));
    if (b == 0xC9) b = 0xCA;
    bytes[i] = b;
  }
}

// Every 4 KB starts with a label naming its sector and offset.
void Labels(std::vector<uint8_t>& flash, const BoardConfig& c) {
  int sector = 0;
  uint32_t sector_end = c.sectors.empty() ? 0 : c.sectors[0];
  for (uint32_t page = 0; page < flash.size(); page += 0x1000) {
    while (page >= sector_end && sector + 1 < static_cast<int>(c.sectors.size()))
      sector_end += c.sectors[++sector];
    char label[64];
    const int n = std::snprintf(label, sizeof label, "VPC BIOS FLASH sector %02d offset 0x%08X",
                                sector, page);
    std::memcpy(&flash[page], label, static_cast<size_t>(n));
  }
}

void ModuleChain(std::vector<uint8_t>& flash) {
  const uint32_t end = static_cast<uint32_t>(flash.size());
  const uint32_t image_size = end + kImageOverhead;
  const uint32_t segment_size = ChainSegmentSize(image_size, kSegmentKb);
  const uint32_t first = end - kModules[0].from_end;
  WriteBcpsysBlock(&flash[end - kBcpsysFromEnd], first - segment_size * (image_size / segment_size),
                   kSegmentKb);

  const size_t count = sizeof kModules / sizeof kModules[0];
  for (size_t i = 0; i < count; ++i) {
    const DefaultModule& m = kModules[i];
    const uint32_t at = end - m.from_end;
    ModuleFields f;
    if (i + 1 < count)
      ChainLinkTo(image_size, segment_size, end - kModules[i + 1].from_end, f.NextLink,
                  f.NextSegment);
    f.VersionMajor = m.version[0];
    f.VersionMinor = m.version[1];
    f.ClassCode = static_cast<uint16_t>(static_cast<uint8_t>(m.class_letter) << 8);
    f.CompAlgo = m.comp_algo;
    f.DeviceId = m.device_id;
    f.DataLength = m.data_length;
    f.SubClass = m.sub_class_in_top ? 0 : m.sub_class;
    f.MaxLength = m.max_length | (m.sub_class_in_top ? uint32_t{m.sub_class} << 24 : 0);

    // The slot is erased flash around the module.
    std::memset(&flash[at], 0xFF, kModuleHeaderSize + m.max_length);
    WriteModuleHeader(&flash[at], f);
    Filler(&flash[at + kModuleHeaderSize], m.data_length, 0x9E3779B9u ^ at);
    if (m.mas) {
      MasFields mas;
      mas.MasFlags = m.mas_flags;
      mas.MasData = m.mas_data;
      WriteMasBlock(&flash[at + kModuleHeaderSize + m.data_length], mas);
    }
  }
}

void NvDefaults(std::vector<uint8_t>& flash) {
  uint8_t* at = &flash[flash.size() - kNvDefaultsFromEnd];
  std::memcpy(at, kNvDefaultsStart, 4);
  Filler(at + 4, kNvDefaultsLength, 0x4E564400u);
  std::memcpy(at + 4 + kNvDefaultsLength, kNvDefaultsEnd, 4);
}

}  // namespace

std::span<const DefaultModule> DefaultModules() { return kModules; }

std::vector<uint8_t> DefaultFlash(const BoardConfig& c) {
  std::vector<uint8_t> flash(c.FlashSize());
  Filler(flash.data(), flash.size(), 0x2545F491u);
  Labels(flash, c);
  if (flash.size() >= kAreasNeedFlash) {
    ModuleChain(flash);
    NvDefaults(flash);
  }
  PlaceDefaultIntelPatchArea(c, flash);
  if (c.flash_zirava_settings) {
    // 'M', 'K', 0xC9, 0x4D, length, checksum, then the 99 settings bytes.
    constexpr uint8_t kLength = 6 + 99;
    uint8_t* block = &flash[c.flash_zirava_settings->offset];
    const uint8_t head[] = {'M', 'K', 0xC9, 0x4D, kLength, 0};
    std::memcpy(block, head, sizeof head);
    std::memset(block + 6, c.flash_zirava_settings->fill, 99);
    block[5] = SumComplement(ByteSum(block, kLength));
  }
  return flash;
}

}  // namespace vpc
