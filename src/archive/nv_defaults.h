// The NV-defaults update: the installed BIOS image with its area of default
// values for the non-volatile configuration replaced by an NV-defaults file.
#pragma once

#include <cstdint>

struct Run;

// Reads the installed BIOS, replaces the area between "$NVD" and "$DVN" with
// the content of the file loaded in WorkArea5M and leaves that image in
// WorkArea5M, its SectorMask limited to the area's sectors: 0, or -1 after
// printing why not.
int UpdateNvDefaults(Run& run);
