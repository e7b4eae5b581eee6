// Writing the configuration into the CMOS after programming, or invalidating
// it when the new BIOS cannot use the old one.
#pragma once

#include <cstdint>

struct Run;

inline constexpr uint16_t kCmosInvalidate = 0xFFFF;

// With CmosInvalidateRequest set: blanks the standard configuration bytes so
// that the BIOS loads its defaults at the next start.
void UpdateCmos(Run& run);
