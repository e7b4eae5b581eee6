// The firmware module area of a BIOS flash image and the NV-defaults area
// beside it: the BcpsysBlock that starts the module chain, the 27-byte
// module headers, the MasBlock behind a module's data, the arithmetic that
// turns a header's link into a place in the image, and the markers around
// the NV defaults. The utility walks these areas; the virtual PC and omftool
// build and list them with the same layouts.
#pragma once

#include <cstdint>

#include "support/bytes.h"

// BcpsysBlock: 128 bytes, found by its signature anywhere in the image.
inline constexpr uint32_t kBcpsysSize = 128;
inline constexpr char kBcpsysSignature[] = "BCPSYS";  // 6 characters
namespace bcpsys {
inline constexpr uint32_t FirstLink = 0x77;  // link of the first module, in segment 0
inline constexpr uint32_t SegmentKb = 0x7B;  // 16 bits
}  // namespace bcpsys

// ModuleHeader: 27 bytes, little-endian.
inline constexpr uint32_t kModuleHeaderSize = 27;
namespace modhdr {
inline constexpr uint32_t NextLink = 0x00;
inline constexpr uint32_t NextSegment = 0x04;  // bits 0-3
inline constexpr uint32_t VersionMajor = 0x05;
inline constexpr uint32_t VersionMinor = 0x06;
inline constexpr uint32_t ClassCode = 0x07;    // 16 bits
inline constexpr uint32_t ClassLetter = 0x08;  // the high byte of ClassCode
inline constexpr uint32_t HeaderLength = 0x09;
inline constexpr uint32_t CompAlgo = 0x0A;  // bits 0-3
inline constexpr uint32_t Bytes0B = 0x0B;   // 4 bytes, never read
inline constexpr uint32_t Bytes0F = 0x0F;   // 3 bytes, carried with the version
inline constexpr uint32_t DeviceId = 0x12;
inline constexpr uint32_t DataLength = 0x13;  // 24 bits
inline constexpr uint32_t SubClass = 0x16;
inline constexpr uint32_t MaxLength = 0x17;     // 32 bits
inline constexpr uint32_t MaxLengthTop = 0x1A;  // a sub-class, or a sectored module
}  // namespace modhdr

constexpr uint32_t ModuleDataLength(const uint8_t* header) {
  return LoadLe32(header + modhdr::DataLength) & 0xFFFFFFu;
}

// MasBlock: a tagged block right behind a module's data; only its first
// nine bytes mean something.
inline constexpr uint8_t kMasTag[4] = {'A', 'M', 0xC9, 0x4D};
inline constexpr uint32_t kMasCopySize = 9;
namespace mas {
inline constexpr uint32_t Length = 4;
inline constexpr uint32_t Byte5 = 5;
inline constexpr uint32_t MasVersion = 6;
inline constexpr uint32_t MasFlags = 7;
inline constexpr uint32_t MasData = 8;
}  // namespace mas
// MasFlags bits.
inline constexpr uint8_t kMasKeepCounted =
    0x01;  // counted with the module even when it does not fit
inline constexpr uint8_t kMasCheckVersion = 0x02;
// The only MasVersion there is.
inline constexpr uint8_t kMasVersion1 = 1;

// The NV-default area lies between these markers.
inline constexpr uint8_t kNvDefaultsStart[4] = {'$', 'N', 'V', 'D'};
inline constexpr uint8_t kNvDefaultsEnd[4] = {'$', 'D', 'V', 'N'};

// Module chain arithmetic. `image_size` is the flash image size the BIOS
// Service API reports (the flash content, its header and checksum byte).
//
// The segment size in bytes: the block's size, but no more than the image
// rounded down to 4 KB. 0 means that no header can be placed.
constexpr uint32_t ChainSegmentSize(uint32_t image_size, uint16_t segment_kb) {
  const uint32_t whole = image_size & ~0xFFFu;
  const uint32_t size = uint32_t{segment_kb} * 1024;
  return whole < size ? whole : size;
}
// Where a link in a segment counted downwards from the top one points,
// within the content (32-bit arithmetic with wrap-around). With a segment
// size that divides the image, segment 0 maps the top of the 4 GB space.
constexpr uint32_t ChainHeaderOffset(uint32_t image_size, uint32_t segment_size, uint8_t segment,
                                     uint32_t link) {
  return segment_size * (image_size / segment_size - (segment & 0x0Fu)) + link;
}

// The fields of a module header, for the writers of images.
struct ModuleFields {
  uint32_t NextLink = 0;
  uint8_t NextSegment = 0;
  char VersionMajor = '1';
  char VersionMinor = '0';
  uint16_t ClassCode = 0x5200;  // class letter in bits 8-15
  uint8_t HeaderLength = kModuleHeaderSize;
  uint8_t CompAlgo = 0;
  uint8_t Bytes0B[4] = {};
  uint8_t Bytes0F[3] = {};
  uint8_t DeviceId = 0;
  uint32_t DataLength = 0;  // 24 bits
  uint8_t SubClass = 0;
  uint32_t MaxLength = 0;

  constexpr char ClassLetter() const { return static_cast<char>(ClassCode >> 8); }
  constexpr uint8_t VersionByte() const {
    return static_cast<uint8_t>((VersionMajor << 4) | (VersionMinor & 0x0F));
  }
};

// The fields of a MasBlock and its length byte.
struct MasFields {
  uint8_t Byte5 = 0;
  uint8_t MasVersion = kMasVersion1;
  uint8_t MasFlags = 0;
  uint8_t MasData = 0;
  uint8_t Length = 10;
};

// The link and segment that make the walk reach `offset` of the content:
// the segment counted down from the top one that holds it, and the link as
// the address the segment has when it is mapped at the top of 4 GB. False
// when the offset lies beyond what 16 segments reach.
bool ChainLinkTo(uint32_t image_size, uint32_t segment_size, uint32_t offset, uint32_t& link,
                 uint8_t& segment);

// 27 bytes from the fields; DataLength keeps its low 24 bits.
void WriteModuleHeader(uint8_t* dest, const ModuleFields& fields);
ModuleFields ReadModuleHeader(const uint8_t* header);
// The nine bytes of a MasBlock and, for a length of 10 or more, zeros up to
// its last byte, a checksum byte that makes the block sum to zero; returns
// the bytes written (9, or the length). A shorter length byte is written as
// it is, without a checksum byte.
uint32_t WriteMasBlock(uint8_t* dest, const MasFields& fields);
// 128 bytes: the signature, the first link and the segment size; zero
// elsewhere.
void WriteBcpsysBlock(uint8_t* dest, uint32_t first_link, uint16_t segment_kb);
