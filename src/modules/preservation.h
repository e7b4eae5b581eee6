// Carrying installed firmware modules over into a full BIOS update image:
// the module list file and the copy of each listed module into the update
// image's matching slot.
#pragma once

#include <cstdint>

#include "platform/phys_memory.h"

struct Run;

// Prints its progress line; ends the run on the errors of the list and the
// copies; nothing happens when either image has no BcpsysBlock.
void PreserveModules(Run& run);
// Loads the module list into WorkArea10M and its first 20 content bytes into
// `list`; returns the number of list bytes (0 when the list is missing and
// /NOMOD was given). `file_type` receives the list's FileType.
uint32_t LoadModuleList(Run& run, uint8_t* list, uint8_t& file_type);
// The offset in the content of the first module matching the list entry's
// identity word (0x4C00 "L", 0x5200 "R") and, unless it is 0xFFFF, its
// filter word (DeviceId high, SubClass low); kNotFound otherwise.
uint32_t FindModuleById(Run& run, uint16_t identity, uint16_t filter, PhysAddr image,
                        const uint8_t* block, uint8_t* header);
// Copies the installed module at `installed` (header in the installed
// header buffer) into the update image's slot at `slot` (header in the slot
// header buffer); both offsets count from the images' content.
void PreserveModule(Run& run, uint32_t installed, uint32_t slot);
