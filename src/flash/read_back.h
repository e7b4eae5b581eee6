// Reading the programmed sectors back: an API that reports success for a
// write that did not take must not end in "BIOS update done.".
#pragma once

#include "platform/phys_memory.h"

struct Run;

// Reads the flash back into WorkArea12M and compares every sector that the
// image's SectorMask selects with the image; a difference ends the run with
// exit code 1, reported like a failed sector.
void CheckProgrammedSectors(Run& run, PhysAddr image);
