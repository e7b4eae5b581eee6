// The module chain of a BIOS image in extended memory: the BcpsysBlock, the
// walk over the module headers, the MasBlock behind a module, the table of
// installed modules and the searches by class and by list entry.
#pragma once

#include <cstdint>

#include "formats/module_area.h"
#include "platform/phys_memory.h"

struct Run;

// 1 and the block's 128 bytes in `dest` when the image holds "BCPSYS"
// within its first ImageSize bytes, header included; 0 otherwise.
int FindBcpsysBlock(Run& run, PhysAddr image, uint8_t* dest);

// One walk along the chain of an image. The walk visits each header once:
// it ends at a NextLink of 0, after a header whose HeaderLength is not 27,
// before a header that would not lie wholly inside the image's content, and
// before a header it has already visited (a chain that leads back).
struct ChainWalk {
  PhysAddr content = 0;     // the image's content, where offsets count from
  uint32_t length = 0;      // bytes of content
  uint32_t image_size = 0;  // ImageSize, on which the segments are laid
  uint32_t segment_size = 0;
  uint32_t offset = kNotFound;  // of the header visited last
  uint32_t next = kNotFound;
  uint32_t remaining = 0;  // headers still to visit

  // The data behind the header visited last, and the end of the content.
  PhysAddr Data() const { return content + offset + kModuleHeaderSize; }
  PhysAddr End() const { return content + length; }
  // Whether `size` bytes behind the header visited last lie inside.
  bool Fits(uint32_t size) const { return size <= length - offset - kModuleHeaderSize; }
};
void StartChainWalk(Run& run, ChainWalk& walk, PhysAddr image, const uint8_t* block);
// Whether every header the walk visits is a module header (HeaderLength
// 27): a cut in an update with another layout leaves links that lead into
// other bytes.
bool ChainWhole(Run& run, PhysAddr image, const uint8_t* block);
// The next header, normalised, into `header`; false when the walk is over.
bool NextModule(Run& run, ChainWalk& walk, uint8_t* header);

// FileSize of an image in a work area, at most what the area holds, and the
// bytes of content that leaves behind the header and before the checksum.
uint32_t ImageFileSize(Run& run, PhysAddr image);
uint32_t ImageContentLength(Run& run, PhysAddr image);

void NormalizeModuleHeader(Run& run, uint8_t* header);
// Reads the block at start + n into the run's MasBlock copy: 0 when it is
// valid and lies before `end`, 1 otherwise.
int CheckMasBlock(Run& run, PhysAddr start, uint32_t n, PhysAddr end);
void CheckMasVersion(Run& run);
// The bytes a module of `length` data bytes at `data` takes behind its
// header: the data and, when a valid MasBlock follows, the block, unless it
// does not fit `room` and its flags let it stay behind. Checks the block's
// version when its flags ask for it.
uint32_t ModuleSpan(Run& run, PhysAddr data, uint32_t length, PhysAddr end, uint32_t room);

// Walks the whole chain of `image`; returns the number of "R" modules of
// SubClass 3 to 6. With /INFO (or /PROM) prints the table of "L" and "R"
// modules.
uint32_t ListModules(Run& run, PhysAddr image, const uint8_t* block, uint8_t* header);
// The offset in the content of the first module of this class letter and
// SubClass, or kNotFound; its header stays in `header`, its identity goes to
// `id`.
uint32_t FindModuleByClass(Run& run, uint8_t class_letter, uint8_t sub_class, PhysAddr image,
                           const uint8_t* block, uint8_t* header, uint8_t* id);
// The search in the installed image, with the SubClass 5 fallback: 0 when
// found (InstalledOffset, InstalledModuleId and the header buffer set), -1
// otherwise.
int FindInstalledModule(Run& run, uint8_t class_letter, uint8_t sub_class);
// The table of the installed modules (for /INFO); nothing without a
// BcpsysBlock.
void ShowInstalledModules(Run& run);
