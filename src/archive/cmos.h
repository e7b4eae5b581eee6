// The CMOS configuration's archive file.
#pragma once

struct Run;

// Writes the configuration archive under the default "C" name: the NVRAM
// archive when the API offers NVRAM and /STD is not given, else the 625-byte
// CMOS archive. A file that cannot be written ends the run with exit code 1.
void ArchiveCmos(Run& run);
