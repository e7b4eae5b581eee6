// The Intel microcode patch area: the microcode job that /P6 and every BIOS
// update run, the rebuild of the area from "P6_INTEL.*" files, and its
// listing for /INFO.
#pragma once

#include <cstdint>

#include "platform/phys_memory.h"

struct Run;

// "\nBIOS Microcode update:\n", then the Intel or the AMD update by vendor;
// any other processor ends the run. Returns when done or nothing changed.
void UpdateMicrocode(Run& run);
void UpdateIntelPatchArea(Run& run);
void ListIntelPatches(Run& run);

// The first Intel area of the image that lies inside it; records its
// position and S. 0 when there is none.
PhysAddr FindIntelArea(Run& run, PhysAddr image);

inline constexpr uint16_t FamilyOf(uint16_t signature) { return (signature >> 8) & 0xF; }
