#include "core/console.h"

#include <cstdarg>

#include "core/format.h"
#include "core/options.h"
#include "core/run.h"
#include "machine/ports.h"
#include "support/text.h"

namespace {

// Text and background colours of the five console indexes.
struct ColourPair {
  uint8_t text;
  uint8_t background;
};
constexpr ColourPair kColours[] = {
    {7, 0},   // normal output
    {11, 0},  // not used
    {14, 3},  // flash warning, restart notices, diskette prompt
    {15, 4},  // sector failure status
    {12, 0},  // not used
};

// The background goes in the high four bits and the text colour in the low four: {14, 3} gives
// 0x3E.
constexpr uint8_t AttributeOf(ColourPair c) {
  return static_cast<uint8_t>((c.background << 4) | c.text);
}

void VideoCall(Run& run, uint8_t ah, uint8_t al, uint16_t bx = 0, uint16_t cx = 0,
               uint16_t dx = 0) {
  machine::Regs r;
  r.set_ah(ah);
  r.set_al(al);
  r.set_bx(bx);
  r.set_cx(cx);
  r.set_dx(dx);
  run.M.Int10(r);
}

void Teletype(Run& run, char c) { VideoCall(run, 0x0E, static_cast<uint8_t>(c)); }

// Writes into the window at the cursor: the cell takes the attribute, the
// teletype service moves the cursor, wraps and scrolls.
void WindowWrite(Run& run, const char* text, uint8_t attribute) {
  for (const char* p = text; *p != 0; ++p) {
    // On the teletype service a line feed moves down without changing the column, so a carriage
    // return goes first.
    if (*p == '\n') {
      Teletype(run, '\r');
      Teletype(run, '\n');
      continue;
    }
    // Service 0x09 sets character and attribute but leaves the cursor where it is; the teletype
    // call after it advances the cursor.
    VideoCall(run, 0x09, static_cast<uint8_t>(*p), attribute, 1);
    Teletype(run, *p);
  }
}

// DOS programs end their lines in CR LF: a line feed alone only moves the
// console's cursor down, and a redirected report would be no DOS text file.
void DosWriteLines(Run& run, const char* text) {
  for (const char* start = text;; ++text) {
    if (*text != '\n' && *text != 0) continue;
    run.M.DosWriteStdout(start, static_cast<size_t>(text - start));
    if (*text == 0) return;
    run.M.DosWriteStdout("\r\n", 2);
    start = text + 1;
  }
}

}  // namespace

void ConsoleWrite(Run& run, const char* text, int index) {
  if (run.Con.ColorMode == 0) {
    DosWriteLines(run, text);
    return;
  }
  if (index < 0 || index > 4) index = 0;
  const uint8_t remembered = run.Con.TextAttribute;
  machine::Regs cursor;
  cursor.set_ah(0x03);
  run.M.Int10(cursor);
  VideoCall(run, 0x02, 0, 0, 0, cursor.dx());
  run.Con.TextAttribute = AttributeOf(kColours[index]);
  WindowWrite(run, text, run.Con.TextAttribute);
  run.Con.TextAttribute = remembered;
}

void PrintMsg(Run& run, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(run.Con.MessageBuffer, sizeof run.Con.MessageBuffer, format, args);
  va_end(args);
  ConsoleWrite(run, run.Con.MessageBuffer, 0);
}

void ShowFlashWarning(Run& run) {
  run.Con.ColorMode = 1;
  // Setting mode 3 clears the screen and homes the cursor, which puts the three warning lines on
  // rows 0-2, where ClearWarningLines expects them.
  VideoCall(run, 0x00, 0x03);
  ConsoleWrite(run, "     WARNING: !!!                                                         \n",
               2);
  ConsoleWrite(run, "     SYSTEM MUST NOT BE SWITCHED OFF OR RESET WHILE FLASH PROGRAMMING     \n",
               2);
  ConsoleWrite(run, "     IS IN PROCESS. OTHERWISE THE SYSTEM BIOS WILL BE DESTROYED.          \n",
               2);
  ConsoleWrite(run, "\n", 0);
}

void ClearWarningLines(Run& run) {
  // Scroll-up with a line count of 0 blanks rows 0-2, columns 0-79.
  VideoCall(run, 0x06, 0, 0x0700, 0x0000, 0x024F);
}

void ExitRun(Run& run, uint8_t code) { run.M.DosExit(code); }

void FatalExit(Run& run, const char* piece, ...) {
  va_list args;
  va_start(args, piece);
  // Each piece goes through "%s", so a percent sign in a file name is not taken for a conversion.
  // The list must end with a null pointer, the loop's only stop.
  for (const char* p = piece; p != nullptr; p = va_arg(args, const char*)) PrintMsg(run, "%s", p);
  va_end(args);
  ExitRun(run, static_cast<uint8_t>(run.ExitCode));
}

int AskYesNo(Run& run, int32_t mode) {
  PrintMsg(run, " (y/[n])? ");
  // The /Y option or recovery state 'R' answers yes without reading the keyboard.
  bool yes = Has(run.OptionFlags, opt::Y) || run.RecoveryState == 'R';
  if (!yes) {
    char* line = run.Con.MessageBuffer;
    run.M.DosReadLine(line, sizeof run.Con.MessageBuffer);
    const char first = ToLower(line[0]);
    // 'z' counts as yes because the Y key of a QWERTZ keyboard gives it under a US layout.
    yes = first == 'y' || first == 'z';
    if (!yes && mode == kAskEndOnNo) {
      PrintMsg(run, "- BREAK -\n");
      ExitRun(run, 1);
    }
  }
  PrintMsg(run, "\n");
  return yes ? 1 : 0;
}

void FormatTimeStamp(Run& run, char* dest) {
  const machine::DosDateTime now = run.M.DosGetDateTime();
  char text[24];
  Format(text, sizeof text, "%02u/%02u/%02u%02u:%02u:%02u", now.month, now.day, now.year % 100,
         now.hour, now.minute, now.second);
  // Date and time stand together without a gap, as in "03/07/9814:05:09", which is 16 characters;
  // the terminator is not copied.
  CopyBytes(dest, text, 16);
}

// Each count waits for the refresh bit to go low and then high again, one full period of about 30
// microseconds, so the delay does not depend on processor speed.
void WaitRefreshCycles(Run& run, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    while ((run.M.In8(port::kPs2CtrlB) & 0x10) != 0) {
    }
    while ((run.M.In8(port::kPs2CtrlB) & 0x10) == 0) {
    }
  }
}

// 334 periods of about 30 microseconds make roughly 10 ms.
void Delay10ms(Run& run) { WaitRefreshCycles(run, 334); }

void ReportFileError(Run& run, const char* name) {
  // The error is fetched before anything is written, since a further DOS call could replace it.
  ReportFileError(run, name, run.M.DosLastError());
}

void ReportFileError(Run& run, const char* name, int16_t error) {
  const char* text = run.M.DosErrorText(error);
  run.M.DosWriteStderr(name, StrLen(name));
  run.M.DosWriteStderr(": ", 2);
  run.M.DosWriteStderr(text, StrLen(text));
  run.M.DosWriteStderr("\r\n", 2);
}

void NotAvailable(Run& run, const char* what) {
  PrintMsg(run, "ERROR: %s is not available in this version.\n", what);
  ExitRun(run, 1);
}
