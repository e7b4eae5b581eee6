// State of the microcode jobs: the processor list, the lists of the entry
// layout's rebuild, the Intel area found last and the AMD update's fields.
#pragma once

#include <cstdint>

inline constexpr uint32_t kProcessorTableSize = 16;

struct MicrocodeState {
  // Bits 0-11 a processor's signature, bits 12-14 its platform ID; 0 unused.
  uint16_t ProcessorTable[kProcessorTableSize] = {};
  uint16_t SteppingList[kProcessorTableSize] = {};
  // Low 16 bits a signature and platform ID, high 16 bits zero.
  uint32_t InstalledEntryList[kProcessorTableSize] = {};

  // The Intel area as the last search found it.
  uint32_t IntelArea = 0;
  uint16_t IntelAreaSize = 0;  // S

  // The AMD area's block and the processor's slot.
  uint16_t AreaBlockLength = 0;
  uint8_t AreaFamily = 0;
  uint32_t AreaRevision = 0;
  uint16_t EquivalenceId = 0;
  uint32_t Slot = 0;  // physical address
  uint32_t SlotDate = 0;
  // The AMD file: its block (physical address, 0 for plain patches) and its
  // patches.
  uint32_t FileBlock = 0;
  uint16_t FileBlockLength = 0;
  uint32_t FileRevision = 0;
  uint32_t FilePatchCount = 0;
  uint32_t FirstPatch = 0;  // physical address
};
