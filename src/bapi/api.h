// Requests to the BIOS Service API: blocks in the work areas, one far call.
#pragma once

#include <cstdint>

#include "platform/phys_memory.h"

struct Run;

// Service tags.
inline constexpr uint32_t kTagQuery = MakeTag('S', 'B');
inline constexpr uint32_t kTagReadFlash = MakeTag('A', 'F');
inline constexpr uint32_t kTagProgramSector = MakeTag('U', 'F');
inline constexpr uint32_t kTagSectorMask = MakeTag('I', 'F');
inline constexpr uint32_t kTagNvram = MakeTag('V', 'N');
inline constexpr uint32_t kTagOemData = MakeTag('D', 'O');

// Offsets in the ApiControlBlock.
namespace ctl {
inline constexpr uint32_t Word0 = 0x0;
inline constexpr uint32_t Tag = 0x2;
inline constexpr uint32_t Param = 0x6;
inline constexpr uint32_t Status = 0xA;
inline constexpr uint32_t Error = 0xB;
inline constexpr uint32_t WordE = 0xE;
}  // namespace ctl

// Offset 0 of every request's control block.
inline constexpr uint16_t kRequestWord = 0x0400;

// Starts a request in the control block (WorkArea2M): the request word, the
// service's tag and the parameter.
void BeginApiRequest(Run& run, uint32_t tag, uint32_t param);
// A data descriptor block at `block`: its length word, a zero word, the
// buffer at 4, the byte count at 8 and zero at 0xC.
void WriteApiDescriptor(Run& run, PhysAddr block, uint16_t length, PhysAddr buffer, uint32_t count);

// Calls ApiEntry with (WorkArea3M, WorkArea4M, WorkArea2M).
void CallApi(Run& run);
// Makes the call and returns the status byte; prints the NVRAM error text
// for a failing NVRAM request.
uint8_t BiosApiService(Run& run);
// 0 when the service is present (status byte).
uint8_t QueryService(Run& run, uint32_t tag);
uint32_t QueryServiceSize(Run& run, uint32_t tag);
// Ends the run with exit code 1, naming both sizes, when the installed image
// (ImageSize) is longer than `largest` (phys_memory.h's limits).
void RequireImageFits(Run& run, uint32_t largest);
// The installed flash image, ImageSize bytes, into WorkArea7M; ends the run
// when it is longer than `largest` or cannot be read.
void ReadInstalledBios(Run& run, uint32_t largest);
// The mask of the sectors that hold [offset, offset + length) of the flash
// content; 0 on failure.
uint16_t GetSectorMask(Run& run, uint32_t offset, uint32_t length);
// Has ProgramFlashSectors program the sectors of `first` before each sector
// of `then` (a sector in both is not made to wait for itself).
void ProgramFirst(Run& run, uint16_t first, uint16_t then);
