// State of the packed reader: one file is read at a time.
#pragma once

#include <cstdint>

inline constexpr uint32_t kPackedWindow = 16384;
inline constexpr uint32_t kPackedLookAhead = 11;

struct PackedReader {
  // The window, its look-ahead and one spare byte.
  uint8_t Buffer[kPackedWindow + 12] = {};
  uint32_t Position = kPackedWindow;
  uint32_t BytesInBuffer = 0;
  uint32_t FfRunLength = 0;
  uint32_t FfRunCounter = 0;
  uint32_t ZeroRunLength = 0;
  uint32_t ZeroRunCounter = 0;
  uint8_t Marker[12] = {};
  // Set at the end of the file or a read error: nothing more is delivered
  // until the next open.
  bool AtEnd = false;
};
