// The host side of the DOS console: what reaches the host's standard output
// and error, as code page 437 bytes or as UTF-8, and on a colour terminal in
// the colours of the text cells the characters land in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vpc {

// Where the program's standard streams go and come from.
struct ConsoleStreams {
  std::string stdin_text;              // what the operator types, lines ending in "\n"
  std::string* stdout_sink = nullptr;  // collected output (tests)
  std::string* stderr_sink = nullptr;
  bool pass_through = false;  // also write to the host's stdout/stderr
  // How the host shows DOS's bytes (--charset, --color): code page 437 as
  // UTF-8, and the text cells' attributes as ANSI colours (standard output).
  bool stdout_utf8 = false;
  bool stderr_utf8 = false;
  bool stdout_color = false;
  // Lines are read from the host's standard input when asked for (after
  // stdin_text is used up), so that a prompt is seen before it is answered.
  bool stdin_from_host = false;
};

class HostConsole {
 public:
  explicit HostConsole(const ConsoleStreams& streams) : streams_(streams) {}
  ~HostConsole() { Flush(); }
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  // One byte of standard output; `attribute` is that of the text cell it
  // lands in. The sink has it at once; the host's standard output gets it
  // in batches (a write call per character made most of a run's system
  // calls). DOS's line end, CR LF, reaches the host as its own, LF; a CR is
  // held until the byte after it shows which it is.
  void Out(char c, uint8_t attribute);
  // Writes what the host's standard output is still owed: before input is
  // read, before a wait in real time, at an ending and at the end.
  void Flush();
  // Standard error, after what standard output holds, in the terminal's
  // own colours; its CR LF line ends too become the host's.
  void Err(std::string_view bytes);
  // The terminal's own colours again, at the end of a run.
  void Finish();
  // As built, once what is owed is written (a PC set back).
  void Reset();
  // Bytes written so far, standard error included.
  uint64_t output_count() const { return output_count_; }

 private:
  static constexpr int kOwnColours = -1;
  // A batch is written once it reaches this size.
  static constexpr size_t kBatchBytes = 4096;
  void Show(int attribute);
  void ReleaseCarriageReturn();
  void Emit(std::string_view bytes);

  const ConsoleStreams& streams_;
  std::string pending_;      // for the host's standard output
  int shown_ = kOwnColours;  // the attribute the terminal draws in now
  bool held_cr_ = false;
  uint64_t output_count_ = 0;
};

// --color=auto|always|never and --charset=auto|utf8|cp437, as GNU tools
// take them: "auto" decides by whether the stream is a terminal.
enum class ColorChoice { kAuto, kAlways, kNever };
enum class CharsetChoice { kAuto, kUtf8, kCp437 };
bool ParseColorChoice(std::string_view text, ColorChoice& choice);
bool ParseCharsetChoice(std::string_view text, CharsetChoice& choice);
// Sets how `streams` show DOS's bytes on the host's descriptors 1 and 2.
// Colour on "auto" also needs a terminal type other than "dumb".
void ChooseRendering(ColorChoice color, CharsetChoice charset, ConsoleStreams& streams);

// Code page 437 bytes as UTF-8; ASCII stays as it is.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace vpc
