#include "support/png_read.h"

#include <png.h>

#include <fstream>

namespace test {

bool ReadPng(const std::string& path, RgbPicture& picture, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

std::string PictureDiffersFromScreen(const std::filesystem::path& png,
                                     const std::filesystem::path& screen_txt) {
  static constexpr uint32_t kPalette[16] = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  std::ifstream in(screen_txt, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.size() != 51) return "the screen file has " + std::to_string(lines.size()) + " lines";
  RgbPicture p;
  std::string error;
  if (!ReadPng(png.string(), p, error)) return error;
  if (p.width != 640 || p.height != 400)
    return "the picture is " + std::to_string(p.width) + " x " + std::to_string(p.height);
  for (int row = 0; row < 25; ++row) {
    const std::string& text = lines[row];
    const std::string& attrs = lines[26 + row];
    if (attrs.size() != 160) return "attribute line " + std::to_string(row) + " is not 160 digits";
    for (int col = 0; col < 80; ++col) {
      const std::string cell = "cell " + std::to_string(row) + "," + std::to_string(col);
      const int attr = std::stoi(attrs.substr(2 * col, 2), nullptr, 16);
      const uint32_t fg = kPalette[attr & 0x0F], bg = kPalette[(attr >> 4) & 0x07];
      bool fg_seen = false;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
          const uint32_t c = p.At(col * 8 + x, row * 16 + y);
          if (c != fg && c != bg)
            return cell + ": a colour not of attribute " + attrs.substr(2 * col, 2);
          fg_seen |= c == fg && fg != bg;
        }
      }
      const bool glyph = col < static_cast<int>(text.size()) && text[col] != ' ';
      if (glyph && !fg_seen) return cell + ": no character drawn";
    }
  }
  return "";
}

}  // namespace test
