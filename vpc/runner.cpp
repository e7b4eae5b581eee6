#include "vpc/runner.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "driver/entry.h"
#include "vpc/interruption.h"
#include "vpc/json_text.h"
#include "vpc/screen_image.h"
#include "vpc/version.h"
#include "vpc/x86/x86_run.h"

namespace vpc {

namespace {

constexpr const char* kUsage =
    "Usage: vpc [OPTIONS] [--] PROGRAM [ARGUMENT ...]\n"
    "Runs the flash utility under the name PROGRAM on a virtual PC; the current\n"
    "directory is drive C:.\n"
    "\n"
    "  --board DIR               the board folder (default ./board; made from the\n"
    "                            default board by the first run that uses it)\n"
    "  --screen FILE             write the 80 x 25 text screen and its attributes to FILE\n"
    "  --screen-image FILE       draw the text screen as the operator saw it into FILE\n"
    "                            (PNG: the VGA font and colours, the cursor)\n"
    "  --realtime                waits and tones take real time\n"
    "  --color[=WHEN]            the screen's colours on standard output: auto (on a\n"
    "                            terminal; the default), always (also --color) or never\n"
    "  --charset=CHARSET         code page 437 text as auto (UTF-8 on a terminal, the\n"
    "                            DOS bytes elsewhere; the default), utf8 or cp437\n"
    "  --power-off-after SECONDS\n"
    "                            switch the machine off after SECONDS of virtual\n"
    "                            time, whatever it is doing (default 30)\n"
    "  --x86                     PROGRAM is a DOS executable on drive C:, run on an\n"
    "                            emulated x86 processor instead of the built-in utility\n"
    "  --x86-cpu=CPU             with --x86: the processor shows FLAGS and instructions\n"
    "                            as an 8086, 80286 or (the default) 80386 and later\n"
    "  --x86-strict              with --x86: every data access is checked against the\n"
    "                            segment limits a real processor keeps (slow)\n"
    "  --x86-count               with --x86: say on standard error how many instructions\n"
    "                            the program executed and how many of them were stores\n"
    "  -h, --help                this text\n"
    "  --version                 the version and the check values of the build's keys\n"
    "\n"
    "Exit status: 0-239 the utility's exit code, 240 cold restart, 241 warm restart,\n"
    "242 switched off while waiting, 243 switched off while sounding an alarm,\n"
    "244 interrupted (SIGINT, SIGTERM, SIGHUP) and ended as a power loss would,\n"
    "250 stopped by the virtual PC, 251 bad board folder or file named here;\n"
    "a bad vpc command line is status 2 before anything runs.\n";

// Makes at most 1e12 microseconds. Multiplied by the timer's input rate of roughly 1.2 million per
// second, as Pc::AdvanceToNextTimerTick does, that is about 1.2e18 and still fits 64 bits.
constexpr double kMaxPowerOffSeconds = 1e6;

struct VpcOptions {
  std::string board_dir = "./board";
  std::string screen_file;
  std::string screen_image;
  bool realtime = false;
  double power_off_after = 30.0;
  ColorChoice color = ColorChoice::kAuto;
  CharsetChoice charset = CharsetChoice::kAuto;
  bool help = false;
  bool version = false;
  bool x86 = false;
  bool x86_count = false;
  X86Options x86_options;
  std::vector<std::string> args;  // PROGRAM first
};

constexpr int kStatusUsage = 2;

// One line on what is wrong, and where to look.
int BadCommandLine(const std::string& why) {
  std::fprintf(stderr, "vpc: %s\nTry 'vpc --help'.\n", why.c_str());
  return kStatusUsage;
}

constexpr const char* kValuedOptions[] = {"--board",   "--screen",  "--screen-image",
                                          "--charset", "--x86-cpu", "--power-off-after"};

// One of kValuedOptions with its value; false with the reason.
bool SetValue(const std::string& name, const std::string& value, VpcOptions& o,
              std::string& error) {
  if (name == "--board") {
    if (value.empty()) return error = "--board needs a folder", false;
    o.board_dir = value;
  } else if (name == "--screen") {
    if (value.empty()) return error = "--screen needs a file name", false;
    o.screen_file = value;
  } else if (name == "--screen-image") {
    if (value.empty()) return error = "--screen-image needs a file name", false;
    o.screen_image = value;
  } else if (name == "--charset") {
    if (!ParseCharsetChoice(value, o.charset))
      return error = "--charset: \"" + Excerpt(value) + "\" is not auto, utf8 or cp437", false;
  } else if (name == "--x86-cpu") {
    if (!ParseX86Cpu(value, o.x86_options.cpu))
      return error = "--x86-cpu: \"" + Excerpt(value) + "\" is not 8086, 80286 or 80386", false;
  } else {
    char* end = nullptr;
    const double s = std::strtod(value.c_str(), &end);
    // At least one microsecond, and few enough that the budget fits the
    // virtual clock.
    if (value.empty() || *end != '\0' || !std::isfinite(s) || s < 1e-6 || s > kMaxPowerOffSeconds)
      return error = "--power-off-after: \"" + Excerpt(value) +
                     "\" is no number of seconds from 0.000001 to 1000000",
             false;
    o.power_off_after = s;
  }
  return true;
}

// The options that take no value.
bool* Flag(const std::string& name, VpcOptions& o) {
  if (name == "--help") return &o.help;
  if (name == "--version") return &o.version;
  if (name == "--realtime") return &o.realtime;
  if (name == "--x86") return &o.x86;
  if (name == "--x86-strict") return &o.x86_options.strict;
  if (name == "--x86-count") return &o.x86_count;
  return nullptr;
}

// Options end at "--" or at the first argument that is not one: that is the
// program, and everything after it belongs to the program. A lone "-" is an
// argument, as with GNU tools.
bool ParseVpcOptions(int argc, char** argv, VpcOptions& o, std::string& error) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "-h") {  // the one short option
      o.help = true;
      continue;
    }
    if (a.size() < 2 || a[0] != '-') break;
    if (a[1] != '-') return error = "unknown option " + Excerpt(a), false;
    std::string name(a);
    std::optional<std::string> value;
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const bool valued = std::find(std::begin(kValuedOptions), std::end(kValuedOptions), name) !=
                        std::end(kValuedOptions);
    if (valued) {
      if (!value && i + 1 >= argc) return error = name + " needs a value", false;
      if (!value) value = argv[++i];
      if (!SetValue(name, *value, o, error)) return false;
    } else if (name == "--color") {
      // The value is optional ("--color" alone is "always"); a separate
      // argument is taken only when it is one of the choices, so that
      // "--color always PROGRAM" means what it says.
      if (ColorChoice next; !value && i + 1 < argc && ParseColorChoice(argv[i + 1], next))
        value = argv[++i];
      if (!ParseColorChoice(value.value_or("always"), o.color))
        return error = "--color: \"" + Excerpt(*value) + "\" is not auto, always or never", false;
    } else if (bool* flag = Flag(name, o)) {
      if (value) return error = name + " takes no value", false;
      *flag = true;
    } else {
      return error = "unknown option " + Excerpt(name), false;
    }
  }
  for (; i < argc; ++i) o.args.emplace_back(argv[i]);
  if (!o.x86 && o.x86_count) {
    error = "--x86-count needs --x86";
    return false;
  }
  if (!o.x86 && (o.x86_options.cpu != X86Cpu::k80386 || o.x86_options.strict)) {
    error = std::string(o.x86_options.strict ? "--x86-strict" : "--x86-cpu") + " needs --x86";
    return false;
  }
  if (o.args.empty() && !o.help && !o.version) {
    error = "no PROGRAM given";
    return false;
  }
  return true;
}

// Whether `file` (or what a link there points to) would land in `folder`.
bool InBoardFolder(const std::string& file, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path board = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  const fs::path named = fs::absolute(file, ec);
  for (const fs::path& place : {fs::weakly_canonical(named.parent_path(), ec),
                                fs::weakly_canonical(named, ec).parent_path()})
    if (!place.empty() && place == board) return true;
  return false;
}

// A run may end in the middle of a line (a question, a power loss): on a
// terminal, what comes next (the shell's prompt) starts a line of its own.
void EndOpenLine(const RunResult& result) {
  if (result.stdout_text.empty() || result.stdout_text.back() == '\n') return;
  if (::isatty(STDOUT_FILENO) != 1) return;  // a file or pipe gets the bytes as written
  [[maybe_unused]] const ssize_t w = ::write(STDOUT_FILENO, "\n", 1);
}

// What vpc says on standard error about how the run ended; nothing for an
// ordinary exit or restart, whose status says it all.
std::string EndingNotice(const Ending& ending) {
  switch (ending.kind) {
    case EndingKind::kFault: return "the virtual PC stopped the program: " + ending.reason;
    case EndingKind::kInterrupted: return ending.reason + ": the run ended as a power loss would";
    case EndingKind::kPowerOffWait:
    case EndingKind::kPowerOffAlarm: return "the machine was switched off: " + ending.reason;
    case EndingKind::kExit:
      if (ending.code <= 239) return {};
      return "the utility ended with DOS exit code " + std::to_string(ending.code) +
             " (not a restart or power-off)";
    case EndingKind::kColdRestart:
    case EndingKind::kWarmRestart: return {};
  }
  return {};
}

}  // namespace

// RomsmithMain must end through the machine, because RunOnPc makes a fault of a plain return.
RunResult RunUtility(Board& board, const std::vector<std::string>& args, PcOptions options) {
  return RunProgram(board, args, std::move(options), &RomsmithMain);
}

int VpcMain(int argc, char** argv) {
  VpcOptions o;
  std::string error;
  if (!ParseVpcOptions(argc, argv, o, error)) return BadCommandLine(error);
  if (o.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (o.version) {
    PrintVersion(stdout);
    return 0;
  }

  // Everything that could fail at the end is looked at before the program
  // starts (and before a new board folder is created).
  for (const auto& [option, file] :
       {std::pair{"--screen", &o.screen_file}, std::pair{"--screen-image", &o.screen_image}}) {
    if (!file->empty() && InBoardFolder(*file, o.board_dir)) {
      std::fprintf(stderr,
                   "vpc: %s %s: inside the board folder %s, which holds the board's files only\n",
                   option, file->c_str(), o.board_dir.c_str());
      return kStatusBadBoard;
    }
  }
  if (!o.screen_file.empty() && !CanWriteFile(o.screen_file, error)) {
    std::fprintf(stderr, "vpc: --screen %s\n", error.c_str());
    return kStatusBadBoard;
  }
  ConsoleFont font;
  if (!o.screen_image.empty() &&
      (!CanWriteFile(o.screen_image, error) || !LoadConsoleFont(kConsoleFontPath, font, error))) {
    std::fprintf(stderr, "vpc: --screen-image %s\n", error.c_str());
    return kStatusBadBoard;
  }
  std::optional<Board> board = LoadBoardFolder(o.board_dir, error);
  if (!board) {
    std::fprintf(stderr, "vpc: %s\n", error.c_str());
    return kStatusBadBoard;
  }

  PcOptions options;
  options.dos_directory = ".";
  options.board_folder = o.board_dir;
  options.realtime = o.realtime;
  options.power_off_after_seconds = o.power_off_after;
  options.streams.pass_through = true;
  ChooseRendering(o.color, o.charset, options.streams);
  options.streams.stdin_from_host = true;

  // From here an interruption ends the run as a power loss would, and the
  // board folder is still saved whole.
  const InterruptGuard interrupt_guard;
  std::optional<RunResult> ran;
  X86Counts counts;
  if (o.x86) {
    if (o.x86_count) o.x86_options.counts = &counts;
    ran = RunDosExecutable(*board, o.args, std::move(options), error, o.x86_options);
    if (!ran) {
      std::fprintf(stderr, "vpc: %s\n", error.c_str());
      return kStatusBadBoard;
    }
    if (o.x86_count)
      std::fprintf(stderr, "vpc: the program executed %llu instructions, %llu of them stores\n",
                   static_cast<unsigned long long>(counts.instructions),
                   static_cast<unsigned long long>(counts.stores));
  } else {
    ran = RunUtility(*board, o.args, std::move(options));
  }
  const RunResult& result = *ran;
  EndOpenLine(result);
  const std::string notice = EndingNotice(result.ending);
  if (!notice.empty()) {
    // Its own line, also after what the program left open there.
    const bool err_open = !result.stderr_text.empty() && result.stderr_text.back() != '\n';
    std::fprintf(stderr, "%svpc: %s\n", err_open ? "\n" : "", notice.c_str());
  }

  int status = result.ending.Status();

  const bool made = board->folder_to_make;
  if (made && !NeedsItsFolder(*board)) {
    // Nothing of the board was used: no folder is left behind.
  } else if (!SaveBoardFolder(o.board_dir, *board, error)) {
    std::fprintf(stderr, "vpc: the board folder could not be saved: %s\n", error.c_str());
    status = 250;
  } else if (made) {
    std::fprintf(stderr, "vpc: made the board folder %s from the default board\n",
                 o.board_dir.c_str());
  }
  if (!o.screen_file.empty() &&
      !WriteFileDurably(o.screen_file, {result.screen.begin(), result.screen.end()}, error))
    std::fprintf(stderr, "vpc: the screen could not be written: %s\n", error.c_str());
  if (!o.screen_image.empty() &&
      !WriteScreenImage(RenderScreen(result.cells, font), o.screen_image, error))
    std::fprintf(stderr, "vpc: the screen's picture could not be written: %s\n", error.c_str());
  return status;
}

}  // namespace vpc
