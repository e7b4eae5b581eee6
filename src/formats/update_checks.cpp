/*
 * Tests the fields of a 112-byte update header against fixed value lists and against each other,
 * reading only the header bytes. UpdateHeaderFaults runs every test without stopping at the first
 * failure and gathers the results as bits, so a caller can act on one or list them all. It shares
 * the blank-field test with MacRequired. Nothing is stored between calls.
 */
#include "formats/update_checks.h"

namespace {

// FileSize values of whole BIOS images: the image plus header and checksum
// byte, some with 8 bytes more content.
constexpr uint32_t kImageFileSizes[] = {0x10071, 0x20071,  0x40071,  0x60071, 0x60079, 0x80071,
                                        0x80079, 0x100071, 0x100079, 0x4071,  0x8071};

bool AcceptedFileType(uint8_t type) {
  return type == kFileTypeOrdinary || type == kFileTypeD1 || type == kFileTypeD2 ||
         type == kFileTypeD3 || type == kFileTypeD4 || type == kFileTypeC1;
}

// CMOS, range and NVRAM files, module lists, module and NV-defaults files
// have sizes of their own.
bool SizeExempt(const uint8_t* header) {
  const uint8_t type = header[hdr::FileType];
  const uint8_t image = ImageTypeOf(header);
  return (header[hdr::OmfUpdateArea] & (kAreaCmos | kAreaRange | kAreaNvram)) != 0 ||
         type == kFileTypeD2 || type == kFileTypeD3 || image == kImageNvDefaults ||
         image == kImageModule;
}

}  // namespace

bool IsBlankMacField(const uint8_t* header, uint8_t blank_mac_fill) {
  bool fill = true;
  bool zero = true;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint8_t b = header[hdr::MacField + i];
    fill = fill && b == blank_mac_fill;
    zero = zero && b == 0;
  }
  // Eight equal bytes are needed: a field mixing zeros with a nonzero fill byte is not blank.
  return fill || zero;
}

bool MacRequired(const uint8_t* header, uint8_t blank_mac_fill) {
  return (header[hdr::AuthType] & 0x07) == 1 || !IsBlankMacField(header, blank_mac_fill);
}

bool AcceptedImageSize(uint32_t file_size) {
  for (uint32_t accepted : kImageFileSizes) {
    if (file_size == accepted) return true;
  }
  return false;
}

uint16_t UpdateHeaderFaults(const uint8_t* header, uint8_t blank_mac_fill) {
  uint16_t faults = 0;
  if (!AcceptedFileType(header[hdr::FileType])) faults |= kFaultFileType;
  // The 16-bit load spans AuthType and KeySelector, so a nonzero KeySelector alone avoids this
  // fault.
  if (LoadLe16(header + hdr::AuthType) == 0 && !IsBlankMacField(header, blank_mac_fill)) {
    faults |= kFaultMacNotBlank;
  }
  const uint8_t restart = header[hdr::RestartControl];
  if ((restart & 0x0F) != 1 || (restart >> 4) > kRestartDos) faults |= kFaultRestartControl;
  const uint8_t image = ImageTypeOf(header);
  if (image > kImageModule && image != kImageNvDefaults) faults |= kFaultImageType;
  if (BiosKindOf(header) > 3) faults |= kFaultBiosKind;
  if (header[hdr::Reserved3D] != 0) faults |= kFaultReserved3D;

  const uint32_t file_size = FileSizeOf(header);
  const uint8_t area = header[hdr::OmfUpdateArea];
  if ((area & kAreaRange) != 0) {
    if ((area & 0x0F) != 0) faults |= kFaultRangeArea;
    const uint16_t mask = LoadLe16(header + hdr::SectorMask);
    // Clearing the lowest set bit must leave nothing: 0x0010 passes, 0x0018 leaves 0x0010 and
    // fails. Zero would pass that test, hence its own check.
    if (mask == 0 || (mask & (mask - 1)) != 0) faults |= kFaultRangeSector;
    const uint16_t start = LoadLe16(header + hdr::RangeStart);
    const uint16_t end = LoadLe16(header + hdr::RangeEnd);
    if (start > end) faults |= kFaultRangeOrder;
    // RangeEnd is inclusive, so 114 is header, checksum byte and one: 0x1000 to 0x1FFF gives 4095
    // + 114 = 4209. The difference wraps at 16 bits when start exceeds end.
    if (file_size != uint32_t{static_cast<uint16_t>(end - start)} + 114) {
      faults |= kFaultRangeLength;
    }
  }
  // Range files are exempt here; their size was tested above.
  if (!SizeExempt(header) && !AcceptedImageSize(file_size)) faults |= kFaultFileSize;
  return faults;
}
