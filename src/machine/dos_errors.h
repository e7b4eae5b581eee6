// What a DOS program's C library prints for a DOS error code: the text of
// the errno that the error maps to. Each machine backend gives it for
// DosErrorText.
#pragma once

#include <cstdint>

namespace machine {

// Insufficient disk space: what a short write count means, the error a C
// library gives for it (DOS itself reports only the count).
inline constexpr int16_t kDosErrorDiskFull = 39;

constexpr const char* DosErrorMessage(int16_t error) {
  switch (error) {
    case 0: return "Error 0";
    case 1: return "Invalid argument";
    case 2:
    case 3:
    case 15:
    case 18: return "No such file or directory";
    case 4: return "Too many open files";
    case 5:
    case 19: return "Permission denied";
    case 6: return "Bad file number";
    case 8: return "Not enough memory";
    case 17: return "Cross-device link";
    case kDosErrorDiskFull: return "No space left on device";
    case 80: return "File exists";
    default: return "Unknown error";
  }
}

}  // namespace machine
