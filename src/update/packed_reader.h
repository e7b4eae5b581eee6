// Reading files whose runs of 0xFF and 0x00 bytes are packed into
// 12-byte markers ("QRXPACFF"/"QRXPAC00" and a 32-bit length).
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "update/packed_reader_state.h"

struct Run;

// Every open of a file for reading starts the reader afresh.
void ResetPackedReader(PackedReader& reader);
// Delivers up to count expanded bytes; fewer means the data have ended.
int32_t PackedRead(Run& run, machine::FileHandle file, uint8_t* dest, uint16_t count);
