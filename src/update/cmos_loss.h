// The warning before the board's CMOS configuration is lost, and the request
// it leaves for the CMOS update: given while a file is loaded and compared
// and while the API is found, long before that update runs.
#pragma once

#include <cstdint>

struct Run;

// CmosInvalidateRequest's value when the CMOS configuration is to be
// invalidated instead of written.
inline constexpr uint16_t kCmosInvalidate = 0xFFFF;

// In normal mode warns and asks (a no ends the run); always marks the CMOS
// configuration for invalidation.
void WarnCmosLoss(Run& run);
