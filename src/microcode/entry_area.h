// The entry layout of the Intel patch area (format 0): one entry per
// processor stepping, loaded from "P6_" entry files.
#pragma once

#include "platform/phys_memory.h"

struct Run;

// 1 when the image has an Intel area: records it, sets the image's
// SectorMask for it and fills InstalledEntryList from its entries; else 0.
int ReadEntryArea(Run& run, PhysAddr image);
// 1 when the area was rebuilt in the image, 0 when an entry file was missing.
int RebuildEntryArea(Run& run);
