// Turning a file name into a checked update image in a work area: the file
// reader, header checks, loading with byte sum and MAC, the auxiliary tool
// and the configuration files.
#pragma once

#include <cstdint>

#include "machine/machine.h"

struct Run;

// Reads through DecryptRead when the name contains ".ENC", else PackedRead.
int32_t ReadUpdateData(Run& run, const char* name, machine::FileHandle file, uint8_t* dest,
                       uint16_t count);
// Reads the 112-byte header of a file; ends the run when it cannot be opened
// or is shorter than a header.
void ReadUpdateHeader(Run& run, uint8_t* header, const char* name);
void ValidateUpdateHeader(Run& run, const uint8_t* header, const char* name);
// Loads the whole file into `target`; returns only when every check passed.
// A companion tool the header asks for runs after the sum and MAC checks.
// `checked`: the header the run read and checked before it asked its
// questions; the file must still begin with it.
void LoadUpdateFile(Run& run, const char* name, uint8_t* header, uint32_t target,
                    const uint8_t* checked = nullptr);
// How much of the image to program at WorkArea5M is the run's own: a BIOS
// file's length when it is shorter than the flash (what lies behind it is
// left from before), else the image built from the installed flash.
uint32_t UpdateImageLength(const Run& run);
// Runs the tool that CompanionName of `header` names: the header of the file
// just loaded and authenticated.
void RunAuxTool(Run& run, const uint8_t* header);
int LoadConfigFile(Run& run);
void RunConfigUpdate(Run& run);
void CheckConfigRelease(Run& run);
