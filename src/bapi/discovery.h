// Finding the BIOS Service API in the ROM or loading it from a plug-in file.
#pragma once

#include <cstdint>

struct Run;

// Whether the command line names the file to update with: its header is
// read into UpdateHeader before the API is chosen.
bool FileNamedForUpdate(const Run& run);
// 1 when ApiEntry is set and flat real mode is on, -1 when no API could be
// made ready.
int DiscoverApi(Run& run);
int LoadApiPlugin(Run& run);
