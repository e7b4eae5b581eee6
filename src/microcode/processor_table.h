// The board's processors as the BIOS's MP tables list them.
#pragma once

struct Run;

// Fills ProcessorTable: the boot processor alone without MP tables, else one
// value per processor entry of the configuration table (the first 16), each
// with the boot processor's platform ID.
void ReadProcessorTable(Run& run);
