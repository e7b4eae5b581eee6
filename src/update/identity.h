// BIOS identity: the release identifier, its printed forms, the display of a
// file being loaded, the comparison of installed and update BIOS, and the
// default file names built from the board identity.
#pragma once

#include <cstdint>

struct Run;

void ShowFileInfo(Run& run, const char* name, const uint8_t* header);
void PrintBiosId(Run& run, uint32_t release);
void PrintBiosKind(Run& run, uint8_t kind_byte);
void CompareBiosRelease(Run& run);
// The release in the first 8 characters of IdText, read as hexadecimal.
uint32_t ReleaseFromIdText(const uint8_t* header);
// The 12-character default name built from the board identity, into `buffer`
// (14 bytes): "C" for a configuration file, "N", "B" or "D" by the option.
void MakeDefaultFileName(Run& run, char* buffer);
