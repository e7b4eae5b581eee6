// The BIOS Service API as discovered for the run.
#pragma once

#include <cstdint>

#include "machine/machine.h"

inline constexpr uint32_t kApiHeaderCopySize = 26;

struct ApiState {
  machine::FarPtr ApiEntry;
  uint8_t HeaderCopy[kApiHeaderCopySize] = {};
  char PluginName[20] = {};
  uint16_t PluginSegment = 0;  // the plug-in buffer, kept for the run
};
