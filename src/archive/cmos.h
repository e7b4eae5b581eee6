// The CMOS configuration: its archive file and the warning before it is
// lost.
#pragma once

struct Run;

// Writes the configuration archive under the default "C" name: the NVRAM
// archive when the API offers NVRAM and /STD is not given, else the 625-byte
// CMOS archive. A file that cannot be written ends the run with exit code 1.
void ArchiveCmos(Run& run);

// In normal mode warns and asks (a no ends the run); always marks the CMOS
// configuration for invalidation.
void WarnCmosLoss(Run& run);
