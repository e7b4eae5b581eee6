// The board's setup configuration in NVRAM behind the BIOS Service API: the
// NVRAM configuration file written into it, and its archive file.
#pragma once

#include <cstdint>

struct Run;

// Writes the NVRAM configuration image in WorkArea9M through the API. 1 when
// the API has no NVRAM service or the image is no NVRAM image, -1 when the
// write or the checksum request failed (reported), 0 when NVRAM holds it.
int UpdateNvram(Run& run);

// Reads the NVRAM into WorkArea9M and writes it to UpdateFileName. 1 when the
// API has no NVRAM service (the caller makes a CMOS archive instead), 0 when
// the archive was written; a failed read (reported, no file touched) and a
// file that cannot be written end the run with exit code 1.
int ArchiveNvram(Run& run);

// Writes the image the API delivered (`delivered` bytes at most) with the
// time stamp of ConfigHeader; 1 when the image does not fit what was
// delivered, 0 when it was written.
int WriteNvramFile(Run& run, uint32_t delivered);
