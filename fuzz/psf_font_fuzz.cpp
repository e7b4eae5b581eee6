// A console font from anywhere: a font of 256 glyphs that the screen's
// picture can be drawn with, or a reason, never a read outside the bytes.
#include <cstdint>
#include <string>

#include "vpc/screen_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vpc::ConsoleFont font;
  std::string error;
  if (!vpc::ParsePsfFont({data, size}, font, error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (font.glyphs.size() != 256u * static_cast<size_t>(font.height)) __builtin_trap();
  vpc::TextScreen screen;
  for (size_t i = 0; i < screen.chars.size(); ++i) {
    screen.chars[i] = static_cast<uint8_t>(i);
    screen.attrs[i] = static_cast<uint8_t>((i >> 8) ^ i);
  }
  const vpc::ScreenPicture picture = vpc::RenderScreen(screen, font);
  if (picture.pixels.size() != 640u * 25 * static_cast<size_t>(font.height)) __builtin_trap();
  return 0;
}
