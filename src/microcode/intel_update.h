// Intel microcode updates in physical memory: their extent, which processor
// they are for, and the checks of an update and of a whole file.
#pragma once

#include <cstdint>

#include "platform/phys_memory.h"

struct Run;

// Where the update lies decides how an all-0xFF data size reads.
enum class UpdatePlace : uint8_t { kFile, kFlash };

// The total size of the update at `update` when it can be walked over: at
// least its header and data, a multiple of 4 and within the `room` bytes
// left. 0 otherwise, which ends every walk: a size of 0 would never advance
// and a longer one would lead past what was loaded.
uint32_t IntelUpdateSize(Run& run, PhysAddr update, uint32_t room, UpdatePlace place);

// The entries of an update's extended signature table that lie inside its
// `size` bytes, whatever the table's count says; none without a table.
struct ExtendedTable {
  PhysAddr first = 0;
  uint32_t count = 0;
};
ExtendedTable ExtendedTableOf(Run& run, PhysAddr update, uint32_t size);

// Whether the update (of `size` bytes) is for processor value `e`: its own
// signature, or the first entry of its extended signature table that names
// e, with the flag bit of the boot processor's platform ID.
bool UpdateMatches(Run& run, PhysAddr update, uint32_t size, uint16_t e);

// 0 when the first update at `update` is valid (header version 1, data size
// below 0x10000, a walkable size within `room`, its dwords summing to 0),
// 1 when not.
int CheckIntelUpdate(Run& run, PhysAddr update, uint32_t room);
// 0 when every update of the file's `length` bytes that a walk over it
// reaches is valid, the first one included; 1 when any is not, so that a
// bundle with one bad update is never used in part.
int CheckIntelFile(Run& run, PhysAddr file, uint32_t length);
