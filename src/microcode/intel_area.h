// The Intel microcode patch area: the microcode job that /P6 and every BIOS
// update run, the rebuild of the area from "P6_INTEL.*" files, and its
// listing for /INFO.
#pragma once

struct Run;

// "\nBIOS Microcode update:\n", then the Intel or the AMD update by vendor;
// any other processor ends the run. Returns when done or nothing changed.
void UpdateMicrocode(Run& run);
void UpdateIntelPatchArea(Run& run);
void ListIntelPatches(Run& run);
