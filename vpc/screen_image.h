// The text screen as a picture: every cell drawn with the PC's code page 437
// font (the VGA's 8 x 16 font), in the 16 colours of the VGA palette, with the
// cursor where the operator saw it, written as a PNG.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vpc {

// The 80 x 25 cells as the text buffer holds them, and the cursor.
struct TextScreen {
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr size_t kCells = size_t{kColumns} * kRows;
  std::array<uint8_t, kCells> chars{};
  std::array<uint8_t, kCells> attrs{};
  int cursor_row = 0;
  int cursor_col = 0;
};

// A console font 8 pixels wide: `height` bytes a glyph, one a row, the
// leftmost pixel in the top bit, in code page order.
struct ConsoleFont {
  int height = 0;
  std::vector<uint8_t> glyphs;  // at least 256 glyphs
};

// Debian's console-data ships the VGA's own font in code page 437 order.
inline constexpr const char* kConsoleFontPath = "/usr/share/consolefonts/default8x16.psf.gz";

// A PSF font (version 1 or 2) of at least 256 glyphs, 8 pixels wide and 1 to
// 32 rows high; false with the reason.
bool ParsePsfFont(std::span<const uint8_t> bytes, ConsoleFont& font, std::string& error);
// The same from a file, gzipped or not.
bool LoadConsoleFont(const std::string& path, ConsoleFont& font, std::string& error);

// The VGA's 16 text colours as 0xRRGGBB.
extern const std::array<uint32_t, 16> kVgaPalette;

// The screen drawn 8 x font height pixels a cell: one palette index a pixel,
// row by row. An attribute's bit 7 is the blink bit (the background takes
// bits 4-6); the picture shows the blinking character as it is when on.
struct ScreenPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};
ScreenPicture RenderScreen(const TextScreen& screen, const ConsoleFont& font);

// Writes the picture to `path` as a PNG with the 16 colours as its palette;
// false with the reason.
bool WriteScreenImage(const ScreenPicture& picture, const std::string& path, std::string& error);

}  // namespace vpc
