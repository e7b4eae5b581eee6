#include "vpc/host_console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vpc {

namespace {

// Unicode code points of code page 437, bytes 0x80 to 0xFF.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// CGA colour numbers (blue 1, green 2, red 4) in ANSI order (red 1, green
// 2, blue 4).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// Light grey on black, the DOS screen's own colours: drawn in the
// terminal's own.
constexpr uint8_t kPlainAttribute = 0x07;

// write may take only part of the data or be interrupted by a signal, so the loop goes on with the
// rest. Any other error, or a write of nothing, ends it.
void WriteFd(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t w = ::write(fd, s.data(), s.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s.remove_prefix(static_cast<size_t>(w));
  }
}

// SGR for a text attribute: foreground (bit 3 bright), background, bit 7
// blinking as on a colour card in its default mode.
std::string Sgr(uint8_t a) {
  // The leading 0 resets everything, so blinking or colours from the previous attribute do not
  // carry over.
  std::string s = "\x1B[0;";
  const int fg = a & 0x0F;
  // Attribute 0x1E has foreground 14, which is 8 + 6 and gives 90 + 3 = 93, and background 1,
  // which gives 40 + 4 = 44: the sequence is ESC[0;93;44m. Attribute 0x9E would add ;5.
  s += std::to_string((fg & 8 ? 90 : 30) + kAnsiColour[fg & 7]);
  s += ";" + std::to_string(40 + kAnsiColour[(a >> 4) & 7]);
  if (a & 0x80) s += ";5";
  return s + "m";
}

}  // namespace

void HostConsole::Emit(std::string_view bytes) {
  if (streams_.stdout_sink) streams_.stdout_sink->append(bytes);
  if (!streams_.pass_through) return;
  pending_.append(bytes);
  if (pending_.size() >= kBatchBytes) Flush();
}

void HostConsole::Show(int attribute) {
  if (attribute == shown_) return;
  Emit(attribute == kOwnColours ? std::string("\x1B[0m") : Sgr(static_cast<uint8_t>(attribute)));
  shown_ = attribute;
}

void HostConsole::Out(char c, uint8_t attribute) {
  ++output_count_;
  const auto ch = static_cast<unsigned char>(c);
  if (held_cr_ && ch != '\n') ReleaseCarriageReturn();
  held_cr_ = false;
  if (ch == '\r') {
    held_cr_ = true;
    return;
  }
  if (streams_.stdout_color) {
    // A line end in colour would paint the next line on many terminals.
    if (ch == '\n') {
      Show(kOwnColours);
    } else if (ch >= 0x20) {
      Show(attribute == kPlainAttribute ? kOwnColours : attribute);
    }
  }
  if (streams_.stdout_utf8 && ch >= 0x80) {
    Emit(Cp437ToUtf8(std::string_view(&c, 1)));
  } else {
    Emit(std::string_view(&c, 1));
  }
}

// A CR that is no part of a line end goes out as it came.
void HostConsole::ReleaseCarriageReturn() {
  held_cr_ = false;
  Emit("\r");
}

void HostConsole::Flush() {
  if (pending_.empty()) return;
  WriteFd(1, pending_);
  pending_.clear();
}

void HostConsole::Err(std::string_view bytes) {
  output_count_ += bytes.size();
  if (held_cr_) ReleaseCarriageReturn();
  Show(kOwnColours);
  Flush();
  std::string text = streams_.stderr_utf8 ? Cp437ToUtf8(bytes) : std::string(bytes);
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.erase(at, 1);
  if (streams_.stderr_sink) streams_.stderr_sink->append(text);
  if (streams_.pass_through) WriteFd(2, text);
}

void HostConsole::Finish() {
  if (held_cr_) ReleaseCarriageReturn();
  Show(kOwnColours);
  Flush();
}

void HostConsole::Reset() {
  Flush();
  held_cr_ = false;
  shown_ = kOwnColours;
  output_count_ = 0;
}

bool ParseColorChoice(std::string_view text, ColorChoice& choice) {
  // The comma operator assigns first and then returns true. On an unknown word `choice` keeps its
  // value, so a default set by the caller survives.
  if (text == "auto") return choice = ColorChoice::kAuto, true;
  if (text == "always") return choice = ColorChoice::kAlways, true;
  if (text == "never") return choice = ColorChoice::kNever, true;
  return false;
}

bool ParseCharsetChoice(std::string_view text, CharsetChoice& choice) {
  if (text == "auto") return choice = CharsetChoice::kAuto, true;
  if (text == "utf8") return choice = CharsetChoice::kUtf8, true;
  if (text == "cp437") return choice = CharsetChoice::kCp437, true;
  return false;
}

void ChooseRendering(ColorChoice color, CharsetChoice charset, ConsoleStreams& streams) {
  const bool out_terminal = ::isatty(1) == 1;
  const char* term = std::getenv("TERM");
  // An unset TERM counts as no colour. This matters for "auto" only; "always" gives colour even
  // into a file or pipe.
  const bool colour_terminal = out_terminal && term && std::string_view(term) != "dumb";
  streams.stdout_color =
      color == ColorChoice::kAlways || (color == ColorChoice::kAuto && colour_terminal);
  const auto utf8 = [&](bool terminal) {
    return charset == CharsetChoice::kUtf8 || (charset == CharsetChoice::kAuto && terminal);
  };
  // Each stream is judged by its own descriptor: with standard output redirected to a file and
  // "auto", the file gets code page 437 while errors on the terminal are UTF-8.
  streams.stdout_utf8 = utf8(out_terminal);
  streams.stderr_utf8 = utf8(::isatty(2) == 1);
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    const uint16_t u = kCp437High[c - 0x80];
    // Table entries are all 0x80 or above, so two bytes are the minimum: 0x81 maps to U+00FC and
    // becomes C3 BC.
    if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
    } else {
      // Three bytes from U+0800 on: 0xB3 maps to U+2502 and becomes E2 94 82. The last byte is
      // added below for both forms.
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

}  // namespace vpc
