// The loader's checks of an update file header that do not depend on the
// board, one fault bit each. The utility refuses a file for the first fault
// in the loader's order; omftool's verify names every one, from the same
// code.
#pragma once

#include <cstdint>

#include "formats/update_file.h"

enum HeaderFault : uint16_t {
  kFaultFileType = 1u << 0,        // not one of the accepted FileType values
  kFaultMacNotBlank = 1u << 1,     // a MacField while AuthType and KeySelector are zero
  kFaultRestartControl = 1u << 2,  // bits 0-3 not 1, or a RestartKind above 3
  kFaultImageType = 1u << 3,       // an ImageType other than 0 to 5 and 0xD
  kFaultBiosKind = 1u << 4,        // a BiosKind above 3
  kFaultReserved3D = 1u << 5,      // the byte at 0x3D not zero
  kFaultRangeArea = 1u << 6,       // a range file with OmfUpdateArea bits 0-3 set
  kFaultRangeSector = 1u << 7,     // a range file whose SectorMask has not one bit
  kFaultRangeOrder = 1u << 8,      // RangeStart above RangeEnd
  kFaultFileSize = 1u << 9,        // not an image size of the list and not exempt
  kFaultRangeLength = 1u << 10,    // a range file's FileSize other than its range's
};

// The faults that header validation reports as " Invalid OMF header." with
// no field tag.
inline constexpr uint16_t kFaultsUntagged =
    kFaultMacNotBlank | kFaultRestartControl | kFaultImageType | kFaultBiosKind | kFaultReserved3D;

// Every fault of the 112-byte header; blank_mac_fill is the build's fill byte.
uint16_t UpdateHeaderFaults(const uint8_t* header, uint8_t blank_mac_fill);

// MacField holds eight fill bytes or eight zero bytes.
bool IsBlankMacField(const uint8_t* header, uint8_t blank_mac_fill);
// The loader checks the MAC: AuthType's bits 0-2 are 1, or MacField is not blank.
bool MacRequired(const uint8_t* header, uint8_t blank_mac_fill);
// One of the FileSize values of whole BIOS images.
bool AcceptedImageSize(uint32_t file_size);
// Configuration files (CMOS or NVRAM data) take their own run and work area.
constexpr bool IsConfigurationFile(const uint8_t* header) {
  return (header[hdr::OmfUpdateArea] & (kAreaCmos | kAreaNvram)) != 0;
}
// What the work area the file is loaded into holds.
constexpr uint32_t WorkAreaCapacityFor(const uint8_t* header) {
  return IsConfigurationFile(header) ? kConfigAreaCapacity : kWorkAreaCapacity;
}
// SystemId must be the board's, unless the image is programmed through the
// plug-in API or is a module.
constexpr bool ComparesSystemId(const uint8_t* header) {
  const uint8_t image = ImageTypeOf(header);
  return image != kImagePluginBios && image != kImageModule;
}
// The installed release is compared with the file's (in normal mode).
constexpr bool ComparesRelease(const uint8_t* header) {
  const uint8_t image = ImageTypeOf(header);
  const uint8_t type = header[hdr::FileType];
  return image != kImagePluginBios && image != kImageModule && image != kImageNvDefaults &&
         type != kFileTypeD2 && type != kFileTypeD3 && !IsConfigurationFile(header);
}
