// The BIOS Service API image: an ApiHeader followed by the API's data and
// code, as the board's ROM carries it in segment F000 and as a plug-in file
// carries it from offset 112. The utility reads the header; the virtual PC
// and omftool build whole images.
#pragma once

#include <cstdint>

// Offsets in the ApiHeader.
namespace apihdr {
inline constexpr uint32_t Tag = 0x0;  // 'S', 'B', 0xC9, 0x4D
inline constexpr uint32_t Length = 0x4;
inline constexpr uint32_t Flags = 0x7;
inline constexpr uint32_t EntryOffset = 0x8;
inline constexpr uint32_t CodeBase = 0xA;
}  // namespace apihdr

inline constexpr uint8_t kApiHeaderTag[4] = {'S', 'B', 0xC9, 0x4D};
// A header must at least cover its entry offset and code base, or the entry
// would be taken from bytes that no checksum vouched for.
inline constexpr uint8_t kApiHeaderMinLength = 14;
// Flags bit 0: the API may be used while the board is in its recovery state.
inline constexpr uint8_t kApiFlagRecoveryUse = 0x01;

// A plug-in file is read whole in one DOS request, so it is at most this
// large.
inline constexpr uint32_t kMaxPluginFileSize = 0xFFFF;

// The image the virtual PC runs and omftool packs: a 16-byte header, the
// identification of the build and board, the entry at 0x40 and the
// dispatcher's tables. The image is board specific: the virtual PC runs it
// only when it lies in memory byte for byte as built here for that board.
inline constexpr uint32_t kApiImageSize = 256;
inline constexpr uint8_t kApiImageHeaderLength = 16;
inline constexpr uint16_t kApiImageEntry = 0x40;

// Writes the kApiImageSize bytes of the image for the board `system_id`, with
// the header's flags and code base; the header sums to zero. The plug-in form
// has code base 0 (the loader takes the buffer's segment) and flags bit 0 set.
void BuildApiImage(uint8_t* image, uint32_t system_id, uint8_t flags, uint32_t code_base);
