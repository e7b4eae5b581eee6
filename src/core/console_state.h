// State of the console: plain or colour mode and the message buffer.
#pragma once

#include <cstdint>

struct Console {
  uint8_t ColorMode = 0;
  // The window's current colours, as an attribute byte.
  uint8_t TextAttribute = 0x07;
  // Holds the longest message (the usage text, 1036 characters) and the
  // operator's answer line.
  char MessageBuffer[1100] = {};
};
