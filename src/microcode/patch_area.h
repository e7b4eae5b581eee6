// What the microcode jobs share: finding a patch area in the image of the
// installed flash (the Intel one in either of its layouts), reading a
// microcode file into its work area, and moving bytes inside physical memory.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "platform/phys_memory.h"

struct Run;

// WorkArea13M takes a file up to WorkArea14M.
inline constexpr uint32_t kMicrocodeFileCapacity = 0x100000;

// The first place at or after `from` in the image at `image` (ImageSize
// bytes) where the patch area tag and `name` stand; 0 when there is none.
PhysAddr FindPatchAreaTag(Run& run, PhysAddr image, PhysAddr from, const char* name);
// Whether `extent` bytes from `area` lie inside the image: an area that would
// run past it is no area, for its rebuild would write beyond the image.
bool AreaInsideImage(Run& run, PhysAddr image, PhysAddr area, uint32_t extent);
// The first Intel area of the image that lies inside it; records its
// position and S. 0 when there is none.
PhysAddr FindIntelArea(Run& run, PhysAddr image);
// The flash offset of an address in the image, as GetSectorMask takes it.
uint32_t FlashOffsetOf(PhysAddr image, PhysAddr at);

// Prints "\nLoading updatefile NAME ", reads the open file into `dest` in
// pieces of 4096 bytes with a "." for each, and returns its length. A file
// too long for the work area ends the run with " file is too large.\n".
uint32_t LoadMicrocodeFile(Run& run, const char* name, machine::FileHandle file, PhysAddr dest);

// Copies `count` bytes, also between areas that overlap: a grown AMD block
// moves the slots behind it.
void PhysMove(Run& run, PhysAddr dest, PhysAddr src, uint32_t count);
// Little-endian fields read byte by byte, so that no access crosses the end
// of the address space whatever a table points to.
uint16_t PhysLoad16(Run& run, PhysAddr a);
uint32_t PhysLoad32(Run& run, PhysAddr a);
