// The AMD microcode patch area: an equivalence block that maps processor
// identifications to patch identifiers, then patch slots of 2048 bytes;
// updated from "AMDCPUP.K7", "AMDCPUP.K8" or "AMDCPUP.ALL".
#pragma once

#include <cstdint>

#include "platform/phys_memory.h"

struct Run;

void UpdateAmdPatchArea(Run& run);
void ListAmdPatches(Run& run);

// The first AMD area (header summing to zero, at least one slot, inside the
// image) with the second tag `name`; 0 when none. Sets the image's
// SectorMask to the sectors that hold the area.
PhysAddr FindAmdArea(Run& run, PhysAddr image, const char* name);
void ReadAmdArea(Run& run, PhysAddr area);
void LoadAmdFile(Run& run);
// 1 when the image was changed and is to be programmed, else 0.
int MergeAmdPatch(Run& run, PhysAddr area);
void GrowAmdBlock(Run& run, PhysAddr area);
