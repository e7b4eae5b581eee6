// Reading a PNG back as RGB pixels, for tests that look at what vpc drew.
#pragma once

#include <cstdint>
#include <filesystem>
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

// Where the picture vpc --screen-image drew differs from the --screen file
// of the same run, or "" when it shows that screen: 640 x 400 pixels, every
// cell of 8 x 16 in its attribute's two colours only, the foreground showing
// wherever a character stands.
std::string PictureDiffersFromScreen(const std::filesystem::path& png,
                                     const std::filesystem::path& screen_txt);

}  // namespace test
