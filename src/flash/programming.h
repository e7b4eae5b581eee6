// Building the image to program and programming it sector by sector.
#pragma once

#include <cstdint>

struct Run;

void PrepareFlashUpdate(Run& run);
void ProgramFlashSectors(Run& run, uint32_t image);
