// Writing a CMOS configuration file into the CMOS with the checksums the
// BIOS expects, or invalidating the CMOS configuration when the new BIOS
// cannot use the old one.
#pragma once

#include <cstdint>

struct Run;

// With CmosInvalidateRequest set: blanks the standard configuration bytes so
// that the BIOS loads its defaults at the next start. Otherwise applies the
// records of the configuration image in WorkArea9M and the checksums.
void UpdateCmos(Run& run);

// The 16-bit sum of CMOS[first] to CMOS[last] at CMOS[at] (high byte) and
// CMOS[at + 1] (low byte); nothing for a file restored as it is (ImageType 0).
void StdCmosChecksum(Run& run, uint16_t first, uint16_t last, uint8_t at);
// The CRC over the CMOS fields that the token table of the update image in
// WorkArea5M names, stored where its location token says; in a
// configuration run the board computes it (INT 15h AX = 0xFB12).
void TokenCmosChecksum(Run& run);
// One byte into the token CRC. The bit shifted out is rotated into bit 15
// before the XOR with 0xA001: not the usual CRC-16 step.
uint16_t CrcStep(uint16_t crc, uint8_t byte);

// The update of a configuration run: UpdateCmos for a CMOS file, UpdateNvram
// for an NVRAM file. 0 when the configuration was written.
int UpdateConfiguration(Run& run);
