/*
 * Converts module headers between their byte layout and ModuleFields, writes the MAS and BCPSYS
 * blocks, and turns image offsets into chain links. The functions keep no state and check no
 * buffer sizes, so the caller must provide room for a whole header or block. Multi-byte values are
 * stored low byte first.
 */
#include "formats/module_area.h"

#include "support/bytes.h"

// Segments are counted from the top of the image down, and the link is the distance from the end
// of the segment, wrapping below zero. With an image of 0x40000 and segments of 0x10000, offset
// 0x23456 gives segment 1 and link 0xFFFF3456.
bool ChainLinkTo(uint32_t image_size, uint32_t segment_size, uint32_t offset, uint32_t& link,
                 uint8_t& segment) {
  if (segment_size == 0) return false;
  const uint32_t whole = image_size / segment_size * segment_size;
  // Above the last whole segment lies the rest of segment 0.
  const uint32_t down = offset >= whole ? 0 : (whole - 1 - offset) / segment_size;
  // Segment numbers stop at 15; on false, link and segment keep their old values.
  if (down > 0x0F) return false;
  segment = static_cast<uint8_t>(down);
  link = offset - segment_size * (image_size / segment_size - down);
  return true;
}

void WriteModuleHeader(uint8_t* dest, const ModuleFields& f) {
  StoreLe32(dest + modhdr::NextLink, f.NextLink);
  dest[modhdr::NextSegment] = f.NextSegment;
  dest[modhdr::VersionMajor] = static_cast<uint8_t>(f.VersionMajor);
  dest[modhdr::VersionMinor] = static_cast<uint8_t>(f.VersionMinor);
  StoreLe16(dest + modhdr::ClassCode, f.ClassCode);
  dest[modhdr::HeaderLength] = f.HeaderLength;
  dest[modhdr::CompAlgo] = f.CompAlgo;
  for (uint32_t i = 0; i < 4; ++i) dest[modhdr::Bytes0B + i] = f.Bytes0B[i];
  for (uint32_t i = 0; i < 3; ++i) dest[modhdr::Bytes0F + i] = f.Bytes0F[i];
  dest[modhdr::DeviceId] = f.DeviceId;
  // The length has 24 bits: 0x012345 is stored as 45 23 01, and bits above 23 are dropped.
  for (uint32_t i = 0; i < 3; ++i)
    dest[modhdr::DataLength + i] = static_cast<uint8_t>(f.DataLength >> (8 * i));
  dest[modhdr::SubClass] = f.SubClass;
  StoreLe32(dest + modhdr::MaxLength, f.MaxLength);
}

ModuleFields ReadModuleHeader(const uint8_t* h) {
  ModuleFields f;
  f.NextLink = LoadLe32(h + modhdr::NextLink);
  f.NextSegment = h[modhdr::NextSegment];
  f.VersionMajor = static_cast<char>(h[modhdr::VersionMajor]);
  f.VersionMinor = static_cast<char>(h[modhdr::VersionMinor]);
  f.ClassCode = LoadLe16(h + modhdr::ClassCode);
  f.HeaderLength = h[modhdr::HeaderLength];
  f.CompAlgo = h[modhdr::CompAlgo];
  for (uint32_t i = 0; i < 4; ++i) f.Bytes0B[i] = h[modhdr::Bytes0B + i];
  for (uint32_t i = 0; i < 3; ++i) f.Bytes0F[i] = h[modhdr::Bytes0F + i];
  f.DeviceId = h[modhdr::DeviceId];
  f.DataLength = ModuleDataLength(h);
  f.SubClass = h[modhdr::SubClass];
  f.MaxLength = LoadLe32(h + modhdr::MaxLength);
  return f;
}

uint32_t WriteMasBlock(uint8_t* dest, const MasFields& f) {
  for (uint32_t i = 0; i < 4; ++i) dest[i] = kMasTag[i];
  dest[mas::Length] = f.Length;
  dest[mas::Byte5] = f.Byte5;
  dest[mas::MasVersion] = f.MasVersion;
  dest[mas::MasFlags] = f.MasFlags;
  dest[mas::MasData] = f.MasData;
  // A short block gets no sum byte, and the size returned is kMasCopySize even when Length is
  // smaller.
  if (f.Length <= kMasCopySize) return kMasCopySize;
  for (uint32_t i = kMasCopySize; i < f.Length; ++i) dest[i] = 0;
  // The last byte was just zeroed, so the sum covers only the others and the block adds up to
  // zero.
  dest[f.Length - 1] = SumComplement(ByteSum(dest, f.Length));
  return f.Length;
}

void WriteBcpsysBlock(uint8_t* dest, uint32_t first_link, uint16_t segment_kb) {
  // Clearing first leaves zero in the bytes that no field below fills.
  for (uint32_t i = 0; i < kBcpsysSize; ++i) dest[i] = 0;
  for (uint32_t i = 0; i < 6; ++i) dest[i] = static_cast<uint8_t>(kBcpsysSignature[i]);
  StoreLe32(dest + bcpsys::FirstLink, first_link);
  StoreLe16(dest + bcpsys::SegmentKb, segment_kb);
}
