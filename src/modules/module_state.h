// What the module chain walk, the module update and the module preservation
// keep for the run.
#pragma once

#include <cstdint>

#include "formats/module_area.h"

// The identity of a module: class letter, SubClass, DeviceId, compression
// (CompAlgo bits 0-3) and the version byte.
inline constexpr uint32_t kModuleIdSize = 5;
namespace modid {
inline constexpr uint32_t Class = 0;
inline constexpr uint32_t SubClass = 1;
inline constexpr uint32_t DeviceId = 2;
inline constexpr uint32_t Compression = 3;
inline constexpr uint32_t Version = 4;
}  // namespace modid

// A module list holds at most this many bytes of entries.
inline constexpr uint32_t kModuleListCapacity = 20;

struct ModuleState {
  uint8_t Header[kModuleHeaderSize] = {};      // installed image: the module found or read last
  uint8_t SlotHeader[kModuleHeaderSize] = {};  // update image: the slot found last
  uint8_t Mas[kMasCopySize] = {};              // the MasBlock read last
  uint8_t InstalledBcpsys[kBcpsysSize] = {};
  uint8_t UpdateBcpsys[kBcpsysSize] = {};
  uint32_t InstalledOffset = 0;  // of the module found, in the installed content
  uint8_t InstalledModuleId[kModuleIdSize] = {};
  char ModuleFileName[13] = {};  // found by FindModuleFile
  char ListFileName[14] = {};    // the module list
  uint8_t ModuleList[kModuleListCapacity] = {};
};
