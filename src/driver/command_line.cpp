/*
 * Turns the command line into OptionFlags and the option values, and holds the usage text.
 * ParseCommandLine upper-cases the arguments, checks the program name and passes each argument
 * that begins with a slash to ApplyOption, which runs the first matching entry of kOptions. A
 * malformed argument replaces the flags with opt::Illegal and ends the parsing. Nothing is
 * reported at that point; the message comes later, when the action table calls IllegalOption.
 */
#include "driver/command_line.h"

#include "core/console.h"
#include "core/options.h"
#include "core/run.h"
#include "support/text.h"
#include "update/des.h"

// ShowUsage sends this through MessageBuffer, so the text must stay below that buffer's size or
// its end is cut off.
const char kUsageText[] =
    "Installs a new System BIOS in the Flash Memory\n"
    "or archives the current BIOS and CMOS configuration.\n"
    "\n"
    "ROMSMITH filename.OMF <options>  | /ARCHIVE [/Y] [filename.OMF] |\n"
    "         /AUTO <options> | /CAUTO | /CMOS | /INFO | /MODULE(XX,Y) | /P6\n"
    "  filename.OMF   Flash Memory or CMOS update master file\n"
    "  /ARCHIVE       Create archive files of BIOS and CMOS\n"
    "  /AUTO          Search for a suitable BIOS OMF-file in current directory\n"
    "  /CAUTO         Search for a suitable CMOS OMF-file in current directory\n"
    "  /CMOS          Create a cmos archive file: Cxxxx_xx.OMF\n"
    "  /INFO          Display system information\n"
    "  /MODULE(X,YY)  Module update  X=ClassCode(ascii) YY=SubClassCode(hex)\n"
    "  /P6            BIOS update for Pentium(R) microcode patch area\n"
    " \n"
    "  <options>      [/NOAPI] [NOP6] [/U] [/Y] \n"
    "  /NOAPI         Use the Romsmith plug-in file instead of BIOS API\n"
    "  /NOP6          No auto-update for Pentium(R) microcode patch area\n"
    "  /U             Update only if installed BIOS is out-of-date\n"
    "  /Y             Answer 'YES' in advance to any prompt\n";

namespace {

enum class OptionKind : uint8_t { kBit, kKey, kModule, kWorkBase, kUsage };

struct OptionEntry {
  const char* name;
  bool prefix;  // matches when the argument begins with the name
  OptionKind kind;
  // Read for kBit entries only; the other kinds name their bit in their own code.
  uint32_t bit;
};

// In comparison order: the first that matches applies.
constexpr OptionEntry kOptions[] = {
    {"/ARCHIVE", false, OptionKind::kBit, opt::Archive},
    {"/AUTO", false, OptionKind::kBit, opt::Auto},
    {"/BEEP", false, OptionKind::kBit, opt::Beep},
    {"/CAUTO", false, OptionKind::kBit, opt::CAuto},
    {"/CMOS", false, OptionKind::kBit, opt::Cmos},
    {"/FACTORY", false, OptionKind::kBit, opt::Factory},
    {"/FMB", false, OptionKind::kBit, opt::Fmb},
    {"/INFO", false, OptionKind::kBit, opt::Info},
    {"/KEY(", true, OptionKind::kKey, opt::Key},
    {"/MODULE(", true, OptionKind::kModule, opt::Module},
    {"/NAUTO", false, OptionKind::kBit, opt::NAuto},
    {"/BAUTO", false, OptionKind::kBit, opt::BAuto},
    {"/NOAPI", false, OptionKind::kBit, opt::NoApi},
    {"/NOP6", false, OptionKind::kBit, opt::NoP6},
    {"/NORESET", false, OptionKind::kBit, opt::NoReset},
    {"/NOMOD", false, OptionKind::kBit, opt::NoMod},
    {"/OEM", false, OptionKind::kBit, opt::Oem},
    {"/P6", false, OptionKind::kBit, opt::P6},
    {"/PROM", false, OptionKind::kBit, opt::Info},
    {"/RESETCCR", false, OptionKind::kBit, opt::ResetCcr},
    {"/SPROC", false, OptionKind::kBit, opt::SProc},
    {"/STD", false, OptionKind::kBit, opt::Std},
    {"/U", false, OptionKind::kBit, opt::U},
    {"/X16MB(", true, OptionKind::kWorkBase, opt::X16Mb},
    {"/Y", false, OptionKind::kBit, opt::Y},
    {"/?", false, OptionKind::kUsage, opt::Usage},
};

// /X16MB(n): one hex digit, then ")"; what follows is not examined.
void ParseWorkBase(Run& run, const char* arg) {
  // The digit stands at index 7, right after the seven characters of "/X16MB(". A result of 0xFF
  // is treated as no hex digit, and arg[8] is then not read.
  const uint8_t digit = HexDigitValue(arg[7]);
  if (digit == 0xFF || arg[8] != ')') {
    run.OptionFlags = opt::Illegal;
    return;
  }
  run.OptionFlags |= opt::X16Mb;
  // The digit counts steps of 16 MB: "/X16MB(2)" gives 0x02000000, which is 32 MB.
  run.WorkBase = uint32_t{digit} << 24;
}

// /MODULE(X,YY): class character, ",", two hex digits, ")".
void ParseModule(Run& run, const char* arg) {
  // Each position is looked at only when the ones before it exist.
  const auto at = [arg](int pos) -> uint8_t {
    // A position past the end reads as 0, so a short argument fails the checks below without a
    // read beyond its terminator.
    for (int i = 0; i < pos; ++i) {
      if (arg[i] == 0) return 0;
    }
    return static_cast<uint8_t>(arg[pos]);
  };
  const uint8_t cls = at(8);
  const uint8_t high = HexDigitValue(static_cast<char>(at(10)));
  const uint8_t low = HexDigitValue(static_cast<char>(at(11)));
  if (cls == 0 || cls == 0xFF || at(9) != ',' || high == 0xFF || low == 0xFF || at(12) != ')') {
    run.OptionFlags = opt::Illegal;
    return;
  }
  run.OptionFlags |= opt::Module;
  // "/MODULE(B,1F)" gives class 'B' and subclass 1 * 16 + 15 = 0x1F.
  run.RequestedSubClassCode = static_cast<uint8_t>(high * 16 + low);
  run.RequestedClassCode = cls;
}

// /KEY(text): the text up to the first ")" replaces the start of the key.
void ParseKey(Run& run, char* arg) {
  run.OptionFlags |= opt::Key;
  // "/KEY()" sets the flag but loads no key.
  if (arg[5] == ')') return;
  int close = -1;
  for (int i = 5; arg[i] != 0; ++i) {
    if (arg[i] == ')') {
      close = i;
      break;
    }
  }
  if (close < 0) {
    run.OptionFlags = opt::Illegal;
    return;
  }
  arg[close] = 0;
  const int length = close - 5;
  // More than 8 characters, the length of a DES key, make the command line illegal. The text
  // arrives already upper-cased, so the case typed by the operator has no effect.
  if (length > 8) {
    run.OptionFlags = opt::Illegal;
    return;
  }
  LoadCurrentKey(run.Keys, reinterpret_cast<const uint8_t*>(arg + 5),
                 static_cast<uint32_t>(length));
}

void ApplyOption(Run& run, char* arg) {
  for (const OptionEntry& option : kOptions) {
    // Entries without the prefix mark must match whole, so "/UX" is not taken for /U and ends up
    // illegal.
    const bool match = option.prefix ? StrStartsWith(arg, option.name) : StrEqual(arg, option.name);
    if (!match) continue;
    switch (option.kind) {
      case OptionKind::kBit: run.OptionFlags |= option.bit; break;
      case OptionKind::kKey: ParseKey(run, arg); break;
      case OptionKind::kModule: ParseModule(run, arg); break;
      case OptionKind::kWorkBase: ParseWorkBase(run, arg); break;
      // This assignment drops the options read before /?, while those after it are still added.
      case OptionKind::kUsage: run.OptionFlags = opt::Usage; break;
    }
    return;
  }
  run.OptionFlags = opt::Illegal;
}

}  // namespace

void ParseCommandLine(Run& run, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    // Done in place and before the comparisons, which use capitals. UpdateFileName later points
    // into these strings, so they must stay valid for the rest of the run.
    for (char* p = argv[i]; *p != 0; ++p) *p = ToUpper(*p);
  }
  // A program started under another name gets opt::Illegal at once, and none of its arguments are
  // parsed.
  run.OptionFlags = (argc > 0 && StrContains(argv[0], "ROMSMITH.EXE")) ? 0 : opt::Illegal;
  // Stopping at the first illegal argument matters because a later /? would overwrite the illegal
  // mark.
  for (int j = 1; j < argc && run.OptionFlags != opt::Illegal; ++j) {
    char* arg = argv[j];
    if (arg[0] != '/') {
      if (Has(run.OptionFlags, opt::FileNamed)) continue;  // a second file name is skipped
      run.UpdateFileName = arg;
      // The extension may stand anywhere in the argument; a name with none of the three makes the
      // command line illegal.
      if (StrContains(arg, ".OMF") || StrContains(arg, ".OCF") || StrContains(arg, ".ENC")) {
        run.OptionFlags |= opt::FileNamed;
      } else {
        run.OptionFlags = opt::Illegal;
      }
      continue;
    }
    ApplyOption(run, arg);
  }
}

// Ends with exit code 1 even when the operator asked for the text with /?.
void ShowUsage(Run& run) {
  PrintMsg(run, "%s", kUsageText);
  ExitRun(run, 1);
}

void IllegalOption(Run& run) {
  PrintMsg(run, "Illegal option\n");
  ExitRun(run, 1);
}
