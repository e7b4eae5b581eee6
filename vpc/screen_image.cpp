#include "vpc/screen_image.h"

#include <png.h>
#include <zlib.h>

#include "vpc/board_files.h"

namespace vpc {

const std::array<uint32_t, 16> kVgaPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

namespace {

constexpr size_t kMaxFontFile = 1 << 20;
constexpr int kMaxGlyphHeight = 32;

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

}  // namespace

bool ParsePsfFont(std::span<const uint8_t> bytes, ConsoleFont& font, std::string& error) {
  size_t offset = 0, count = 0, height = 0, glyph_bytes = 0;
  if (bytes.size() >= 4 && bytes[0] == 0x36 && bytes[1] == 0x04) {
    offset = 4;
    count = (bytes[2] & 0x01) ? 512 : 256;
    height = glyph_bytes = bytes[3];
  } else if (bytes.size() >= 32 && Le32(bytes, 0) == 0x864AB572) {
    offset = Le32(bytes, 8);
    count = Le32(bytes, 16);
    glyph_bytes = Le32(bytes, 20);
    height = Le32(bytes, 24);
    if (Le32(bytes, 28) != 8) return error = "the font is not 8 pixels wide", false;
  } else {
    return error = "not a PSF font", false;
  }
  if (height == 0 || height > kMaxGlyphHeight || glyph_bytes != height)
    return error = "the font's glyphs are not 8 pixels wide and 1 to 32 rows high", false;
  if (count < 256) return error = "the font has fewer than 256 glyphs", false;
  // Only the 256 glyphs of the code page are drawn.
  if (offset > bytes.size() || bytes.size() - offset < 256 * glyph_bytes)
    return error = "the font file is cut short", false;
  font.height = static_cast<int>(height);
  font.glyphs.assign(bytes.begin() + static_cast<ptrdiff_t>(offset),
                     bytes.begin() + static_cast<ptrdiff_t>(offset + 256 * glyph_bytes));
  return true;
}

bool LoadConsoleFont(const std::string& path, ConsoleFont& font, std::string& error) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return error = "the console font " + path + " cannot be read", false;
  std::vector<uint8_t> bytes(kMaxFontFile + 1);
  const int got = gzread(in, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(in);
  if (got < 0) return error = "the console font " + path + " cannot be read", false;
  if (static_cast<size_t>(got) > kMaxFontFile)
    return error = "the console font " + path + " is larger than 1 MB", false;
  bytes.resize(static_cast<size_t>(got));
  if (!ParsePsfFont(bytes, font, error)) return error = path + ": " + error, false;
  return true;
}

ScreenPicture RenderScreen(const TextScreen& screen, const ConsoleFont& font) {
  constexpr int kCellWidth = 8;
  const int cell_height = font.height;
  ScreenPicture picture;
  picture.width = TextScreen::kColumns * kCellWidth;
  picture.height = TextScreen::kRows * cell_height;
  picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
  for (int row = 0; row < TextScreen::kRows; ++row) {
    for (int col = 0; col < TextScreen::kColumns; ++col) {
      const size_t cell = static_cast<size_t>(row) * TextScreen::kColumns + col;
      const uint8_t attr = screen.attrs[cell];
      const uint8_t fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
      const uint8_t* glyph = &font.glyphs[static_cast<size_t>(screen.chars[cell]) * cell_height];
      const bool cursor = row == screen.cursor_row && col == screen.cursor_col;
      for (int y = 0; y < cell_height; ++y) {
        // The cursor is the colour text modes' underline, on the two rows
        // above the cell's last.
        const bool underline = cursor && y >= cell_height - 3 && y < cell_height - 1;
        uint8_t* out = &picture.pixels[static_cast<size_t>(row * cell_height + y) * picture.width +
                                       static_cast<size_t>(col) * kCellWidth];
        for (int x = 0; x < kCellWidth; ++x)
          out[x] = underline || ((glyph[y] >> (7 - x)) & 1) ? fg : bg;
      }
    }
  }
  return picture;
}

bool WriteScreenImage(const ScreenPicture& picture, const std::string& path, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = kVgaPalette.size();
  uint8_t colormap[kVgaPalette.size() * 3];
  for (size_t i = 0; i < kVgaPalette.size(); ++i) {
    colormap[3 * i] = static_cast<uint8_t>(kVgaPalette[i] >> 16);
    colormap[3 * i + 1] = static_cast<uint8_t>(kVgaPalette[i] >> 8);
    colormap[3 * i + 2] = static_cast<uint8_t>(kVgaPalette[i]);
  }
  // Encoded in memory first, so that the file is written as durably as the
  // text screen.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), picture.width,
                                 colormap))
    return error = image.message, false;
  std::vector<uint8_t> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, picture.pixels.data(), picture.width,
                                 colormap))
    return error = image.message, false;
  png.resize(size);
  return WriteFileDurably(path, png, error);
}

}  // namespace vpc
