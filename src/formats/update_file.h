// The common file format of every update, configuration, module, plug-in and
// archive file, and of the flash image itself: a 112-byte header, the
// content and one checksum byte that makes all bytes sum to zero.
#pragma once

#include <cstdint>

#include "support/bytes.h"

inline constexpr uint32_t kHeaderSize = 112;
// Header and checksum byte around the content of an image.
inline constexpr uint32_t kImageOverhead = kHeaderSize + 1;
// The largest file a work area takes: the largest accepted BIOS image. An
// area that another one follows sooner (WorkArea9M) takes only what fits.
inline constexpr uint32_t kWorkAreaCapacity = 0x100000 + 0x79;
// The configuration work area (WorkArea9M, 1 MB below WorkArea10M): the
// largest CMOS or NVRAM file, and NVRAM image read for an archive.
inline constexpr uint32_t kConfigAreaCapacity = 0x100000;
// A CMOS configuration file: header, 128 records of 4 bytes, checksum byte.
inline constexpr uint32_t kCmosFileSize = kHeaderSize + 512 + 1;

// Offsets of the UpdateFileHeader fields.
namespace hdr {
inline constexpr uint32_t FileType = 0x00;
inline constexpr uint32_t FileSize = 0x01;
inline constexpr uint32_t DateStamp = 0x05;  // 16 characters
inline constexpr uint32_t IdText = 0x15;     // 16 characters
inline constexpr uint32_t OmfUpdateArea = 0x25;
inline constexpr uint32_t RangeStart = 0x26;
inline constexpr uint32_t RangeEnd = 0x28;
inline constexpr uint32_t AuthType = 0x2A;
inline constexpr uint32_t KeySelector = 0x2B;
inline constexpr uint32_t RestartControl = 0x2C;
inline constexpr uint32_t ImageKind = 0x2D;
inline constexpr uint32_t SystemId = 0x2E;
inline constexpr uint32_t UpdateOptions = 0x32;
inline constexpr uint32_t CompanionName = 0x33;  // 8 characters
inline constexpr uint32_t SectorMask = 0x3B;
inline constexpr uint32_t Reserved3D = 0x3D;
inline constexpr uint32_t MacField = 0x60;  // 8 bytes
inline constexpr uint32_t Content = 0x70;
}  // namespace hdr

// FileType values.
inline constexpr uint8_t kFileTypeOrdinary = 0xB2;
inline constexpr uint8_t kFileTypeC1 = 0xC1;
inline constexpr uint8_t kFileTypeD1 = 0xD1;
inline constexpr uint8_t kFileTypeD2 = 0xD2;
inline constexpr uint8_t kFileTypeD3 = 0xD3;
inline constexpr uint8_t kFileTypeD4 = 0xD4;

// OmfUpdateArea bits.
inline constexpr uint8_t kAreaCmos = 0x10;
inline constexpr uint8_t kAreaRange = 0x20;
inline constexpr uint8_t kAreaNvram = 0x40;

// ImageType values (low nibble of ImageKind).
inline constexpr uint8_t kImageBios = 0;
inline constexpr uint8_t kImagePluginBios = 3;
inline constexpr uint8_t kImageModule = 5;
inline constexpr uint8_t kImageNvDefaults = 0xD;
inline constexpr uint8_t kImagePlugin = 0xE;

// RestartKind values (high nibble of RestartControl).
inline constexpr uint8_t kRestartPowerCycle = 0;
inline constexpr uint8_t kRestartCold = 1;
inline constexpr uint8_t kRestartWarm = 2;
inline constexpr uint8_t kRestartDos = 3;

// The names of the BIOS kinds (ImageKind's high nibble, a release's bits
// 8-10); kinds without a name show the first.
inline constexpr const char* kBiosKindNames[] = {
    "........V?.?",
    "Phoenix V1.0",
    "Phoenix V4.0",
    "Phoenix cME FirstBIOS V5.0",
};
constexpr const char* BiosKindName(uint32_t kind) {
  return kind < sizeof kBiosKindNames / sizeof kBiosKindNames[0] ? kBiosKindNames[kind]
                                                                 : kBiosKindNames[0];
}

constexpr uint8_t ImageTypeOf(const uint8_t* header) { return header[hdr::ImageKind] & 0x0F; }
constexpr uint8_t BiosKindOf(const uint8_t* header) { return header[hdr::ImageKind] >> 4; }
constexpr uint8_t RestartKindOf(const uint8_t* header) { return header[hdr::RestartControl] >> 4; }
constexpr uint32_t FileSizeOf(const uint8_t* header) { return LoadLe32(header + hdr::FileSize); }

// UpdateOptions: bits 0-1 equal to 1 or 3 load the companion configuration
// file; the whole byte equal to 2 or 3 runs the auxiliary tool; bit 2 asks
// for the installed modules to be preserved.
constexpr bool LoadsCompanionFile(const uint8_t* header) {
  const uint8_t options = header[hdr::UpdateOptions] & 0x03;
  return options == 1 || options == 3;
}
constexpr bool RunsAuxTool(const uint8_t* header) {
  const uint8_t options = header[hdr::UpdateOptions];
  return options == 2 || options == 3;
}
constexpr bool PreservesModules(const uint8_t* header) {
  return (header[hdr::UpdateOptions] & 0x04) != 0;
}
