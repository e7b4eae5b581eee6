// The BIOS Service API image as a byte vector, for the plug-in builder and
// the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/api_image.h"

namespace omf {

// The plug-in form: code base 0, flags bit 0 set.
std::vector<uint8_t> BuildApiImage(uint32_t system_id);
// The same API as the board's ROM carries it: header flags and code base
// given.
std::vector<uint8_t> BuildRomApiImage(uint32_t system_id, uint8_t flags, uint32_t code_base);

}  // namespace omf
