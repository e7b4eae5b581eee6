#include "vpc/screen_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/png_read.h"

namespace {

namespace fs = std::filesystem;

// A PSF 1 font of 256 glyphs, 16 rows: each glyph's rows are its code, so
// that a cell's pixels tell which character was drawn.
std::vector<uint8_t> CodedFont() {
  std::vector<uint8_t> psf = {0x36, 0x04, 0x00, 16};
  for (int c = 0; c < 256; ++c) psf.insert(psf.end(), 16, static_cast<uint8_t>(c));
  return psf;
}

std::vector<uint8_t> Psf2(uint32_t count, uint32_t height, uint32_t width) {
  std::vector<uint8_t> b;
  for (uint32_t v : {0x864AB572u, 0u, 32u, 0u, count, height, height, width})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  b.resize(32 + size_t{count} * height, 0x81);
  return b;
}

TEST(ConsoleFont, ReadsBothPsfVersions) {
  vpc::ConsoleFont font;
  std::string error;
  ASSERT_TRUE(vpc::ParsePsfFont(CodedFont(), font, error)) << error;
  EXPECT_EQ(font.height, 16);
  EXPECT_EQ(font.glyphs.size(), 256u * 16);
  EXPECT_EQ(font.glyphs[0x41 * 16 + 3], 0x41);
  ASSERT_TRUE(vpc::ParsePsfFont(Psf2(512, 14, 8), font, error)) << error;
  EXPECT_EQ(font.height, 14);
  EXPECT_EQ(font.glyphs.size(), 256u * 14);
}

TEST(ConsoleFont, RefusesWhatItCannotDraw) {
  std::vector<uint8_t> cut = CodedFont();
  cut.resize(cut.size() - 1);
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {0x36, 0x04, 0x00},
      {0x36, 0x04, 0x00, 0},
      {0x36, 0x04, 0x00, 33},
      cut,
      Psf2(128, 16, 8),
      Psf2(256, 16, 9),
      Psf2(256, 0, 8),
      {'P', 'N', 'G', 0},
  };
  for (const std::vector<uint8_t>& bytes : bad) {
    vpc::ConsoleFont font;
    std::string error;
    EXPECT_FALSE(vpc::ParsePsfFont(bytes, font, error)) << bytes.size();
    EXPECT_FALSE(error.empty());
  }
}

class ScreenPicture : public ::testing::Test {
 protected:
  ScreenPicture() {
    std::string error;
    EXPECT_TRUE(vpc::ParsePsfFont(CodedFont(), font_, error)) << error;
    path_ = fs::temp_directory_path() /
            ("romsmith-screen-" + std::to_string(std::random_device{}()) + ".png");
  }
  ~ScreenPicture() override { fs::remove(path_); }

  void Put(int row, int col, uint8_t ch, uint8_t attr) {
    screen_.chars[row * vpc::TextScreen::kColumns + col] = ch;
    screen_.attrs[row * vpc::TextScreen::kColumns + col] = attr;
  }
  test::RgbPicture Written() {
    std::string error;
    EXPECT_TRUE(vpc::WriteScreenImage(vpc::RenderScreen(screen_, font_), path_, error)) << error;
    test::RgbPicture picture;
    EXPECT_TRUE(test::ReadPng(path_, picture, error)) << error;
    return picture;
  }

  vpc::ConsoleFont font_;
  vpc::TextScreen screen_;
  fs::path path_;
};

// Each cell's set pixels in its foreground colour, the others in its
// background, the blink bit aside; the cursor's underline in the cell's
// foreground on the two rows above its last.
TEST_F(ScreenPicture, CellsInTheirAttributesColours) {
  Put(0, 0, 0xF0, 0x3E);    // yellow on cyan: pixels 0-3 yellow, 4-7 cyan
  Put(24, 79, 0x0F, 0x4F);  // bright white on red: pixels 4-7 white
  Put(2, 5, 0x00, 0x9A);    // blinking: background blue from bits 4-6
  screen_.cursor_row = 10;
  screen_.cursor_col = 20;
  Put(10, 20, ' ', 0x07);
  const test::RgbPicture p = Written();
  ASSERT_EQ(p.width, 640);
  ASSERT_EQ(p.height, 400);
  EXPECT_EQ(p.At(0, 5), 0xFFFF55u);
  EXPECT_EQ(p.At(7, 5), 0x00AAAAu);
  EXPECT_EQ(p.At(79 * 8 + 3, 24 * 16), 0xAA0000u);
  EXPECT_EQ(p.At(79 * 8 + 4, 24 * 16 + 15), 0xFFFFFFu);
  EXPECT_EQ(p.At(5 * 8, 2 * 16), 0x0000AAu);
  EXPECT_EQ(p.At(1, 100), 0x000000u);  // a blank cell of attribute 0
  // Space (0x20) sets pixel 2 of each row; the underline fills rows 13 and 14.
  EXPECT_EQ(p.At(20 * 8, 10 * 16 + 12), 0x000000u);
  for (int y : {13, 14})
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(p.At(20 * 8 + x, 10 * 16 + y), 0xAAAAAAu) << x << "," << y;
  EXPECT_EQ(p.At(20 * 8, 10 * 16 + 15), 0x000000u);
}

TEST_F(ScreenPicture, AFileThatCannotBeWrittenIsSaid) {
  path_ = fs::temp_directory_path() / "no-such-folder-romsmith" / "screen.png";
  std::string error;
  EXPECT_FALSE(vpc::WriteScreenImage(vpc::RenderScreen(screen_, font_), path_, error));
  EXPECT_FALSE(error.empty());
}

// The font the pictures are drawn with: the VGA's, in code page 437 order.
TEST(ConsoleFont, TheInstalledOneIsTheVgaFont) {
  vpc::ConsoleFont font;
  std::string error;
  ASSERT_TRUE(vpc::LoadConsoleFont(vpc::kConsoleFontPath, font, error)) << error;
  EXPECT_EQ(font.height, 16);
  // 0xB1, the medium shade of the loading bar: every other pixel.
  for (int y = 0; y < 16; ++y) EXPECT_EQ(font.glyphs[0xB1 * 16 + y], y % 2 ? 0xAA : 0x55) << y;
  EXPECT_FALSE(vpc::LoadConsoleFont("/nonexistent/font.psf.gz", font, error));
}

}  // namespace
