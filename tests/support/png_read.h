// Reading a PNG back as RGB pixels, for tests that look at what vpc drew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, row by row

  uint32_t At(int x, int y) const {
    const size_t i = 3 * (static_cast<size_t>(y) * width + x);
    return uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
  }
  bool operator==(const RgbPicture&) const = default;
};

// False (with libpng's reason) when `path` is no PNG that can be read.
bool ReadPng(const std::string& path, RgbPicture& picture, std::string& error);

}  // namespace test
