// Physical memory anywhere in the 32-bit address space, through flat real
// mode, and the work areas in extended memory.
#pragma once

#include <cstdint>

#include "machine/machine.h"

struct Run;

using PhysAddr = uint32_t;
inline constexpr PhysAddr kNotFound = 0xFFFFFFFFu;

// The six accessors: the only access to physical memory.
uint8_t PhysReadByte(Run& run, PhysAddr a);
void PhysWriteByte(Run& run, PhysAddr a, uint8_t value);
uint16_t PhysReadWord(Run& run, PhysAddr a);
void PhysWriteWord(Run& run, PhysAddr a, uint16_t value);
uint32_t PhysReadDword(Run& run, PhysAddr a);
void PhysWriteDword(Run& run, PhysAddr a, uint32_t value);

void EnterFlatMode(Run& run);
void LeaveFlatMode(Run& run);
void EnableA20(Run& run);
// 1 when the input buffer emptied, 0 after 65536 polls.
int KbcWaitInput(Run& run);
int InRealMode(Run& run);

void PlaceWorkAreas(Run& run);
// The work areas lie in the 16 MB from WorkBase on.
inline constexpr uint32_t kWorkAreasSpan = 0x1000000;

// The longest installed image (the flash with its 113 bytes of header and
// sum) a job holds: the jobs that only read it (/INFO, /ARCHIVE, a
// configuration file) to the end of the span from WorkArea7M on. A job that
// programs reads the flash back into WorkArea12M, to the end of the span; the
// microcode step copies the patch area there, so the image at WorkArea7M ends
// below it, and module and NV-defaults updates copy it to WorkArea5M, below
// the OEM data copies at 0xA00000. A BIOS update keeps it whole at
// WorkArea7M up to the preservation list at WorkArea10M.
inline constexpr uint32_t kImageLimitReading = kWorkAreasSpan - 0x700000;
inline constexpr uint32_t kImageLimitPatching = kWorkAreasSpan - 0xC00000;
inline constexpr uint32_t kImageLimitBiosUpdate = 0xA00000 - 0x700000;

// First valid tagged block with `tag` whose tag starts in [start, start + length).
PhysAddr FindTaggedBlock(Run& run, PhysAddr start, uint32_t length, uint32_t tag);
// The byte sum of [a, a + count).
uint8_t PhysByteSum(Run& run, PhysAddr a, uint32_t count);
void PhysCopyToFar(Run& run, machine::FarPtr dest, uint32_t count, PhysAddr src);
// The first address in [start, start + count) at which the n bytes of
// `pattern` stand, or kNotFound.
PhysAddr PhysFind(Run& run, PhysAddr start, uint32_t count, const uint8_t* pattern, uint32_t n);
// Copies between areas that do not overlap, and fills an area.
void PhysCopy(Run& run, PhysAddr dest, PhysAddr src, uint32_t count);
void PhysFill(Run& run, PhysAddr dest, uint8_t value, uint32_t count);

// ServiceTag / TaggedBlock tags as 32-bit little-endian values.
constexpr uint32_t MakeTag(char a, char b) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (0xC9u << 16) | (0x4Du << 24);
}
