// Numbers as omftool writes them in its reports: "0x", then hex digits in
// upper case, at least `digits` of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace omf {

inline std::string Hex(uint64_t v, int digits = 0) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return text;
}

}  // namespace omf
