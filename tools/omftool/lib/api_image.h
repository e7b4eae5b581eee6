// The BIOS Service API image a plug-in file carries from offset 112: an
// ApiHeader followed by the API's data and code. The image is board
// specific; the virtual PC runs it only when it lies in memory byte for
// byte as built here for that board.
#pragma once

#include <cstdint>
#include <vector>

namespace omf {

// Layout of the image (offsets from its first byte).
inline constexpr uint32_t kApiImageSize = 256;
inline constexpr uint8_t kApiHeaderLength = 16;
inline constexpr uint16_t kApiEntryOffset = 0x40;
inline constexpr uint8_t kApiFlagsRecoveryUse = 0x01;

// The plug-in form: code base 0 (the loader takes the buffer's segment),
// flags bit 0 set.
std::vector<uint8_t> BuildApiImage(uint32_t system_id);

// The same API as the board's ROM carries it: header flags and code base
// given; the header sums to zero.
std::vector<uint8_t> BuildRomApiImage(uint32_t system_id, uint8_t flags, uint32_t code_base);

}  // namespace omf
