// A small printf-style formatter: the conversions the messages use.
#pragma once

#include <cstdarg>
#include <cstddef>

// Conversions: %s %c %d %i %u %x %X and %% with the flags '-' and '0', a
// field width and a precision ("%.16s", "%02X", "%-8s"). A length modifier
// 'l' is accepted and ignored: int is 32 bits on every target, so 32-bit
// values are passed as int or unsigned. Always terminates; returns the
// length written (at most capacity - 1).
size_t FormatV(char* out, size_t capacity, const char* format, va_list args);
size_t Format(char* out, size_t capacity, const char* format, ...);
