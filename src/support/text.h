// Small text and byte helpers for freestanding code.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t StrLen(const char* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

constexpr char ToUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A hexadecimal digit's value, or 0xFF for any other character.
constexpr uint8_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0xFF;
}
// The upper-case digit of a value below 16, or 0xFF.
constexpr uint8_t HexDigitChar(uint8_t value) {
  if (value < 10) return static_cast<uint8_t>('0' + value);
  if (value < 16) return static_cast<uint8_t>('A' + value - 10);
  return 0xFF;
}

// Index of the first occurrence of `needle` in `s`, or -1.
constexpr int StrFind(const char* s, const char* needle) {
  for (int i = 0; s[i] != 0; ++i) {
    int j = 0;
    while (needle[j] != 0 && s[i + j] == needle[j]) ++j;
    if (needle[j] == 0) return i;
  }
  return needle[0] == 0 ? 0 : -1;
}
constexpr bool StrContains(const char* s, const char* needle) { return StrFind(s, needle) >= 0; }

constexpr bool StrEqual(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr bool StrStartsWith(const char* s, const char* prefix) {
  while (*prefix != 0) {
    if (*s++ != *prefix++) return false;
  }
  return true;
}

// Copies at most capacity - 1 characters and terminates; returns the length.
constexpr size_t StrCopy(char* dest, size_t capacity, const char* src) {
  size_t n = 0;
  if (capacity == 0) return 0;
  while (src[n] != 0 && n + 1 < capacity) {
    dest[n] = src[n];
    ++n;
  }
  dest[n] = 0;
  return n;
}

inline void CopyBytes(void* dest, const void* src, size_t n) { __builtin_memcpy(dest, src, n); }
inline void FillBytes(void* dest, uint8_t value, size_t n) { __builtin_memset(dest, value, n); }
inline bool BytesEqual(const void* a, const void* b, size_t n) {
  return __builtin_memcmp(a, b, n) == 0;
}
