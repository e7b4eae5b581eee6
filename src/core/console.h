// All text the utility shows: formatted messages, the colour window of
// flash programming, fatal exits built of pieces and yes/no questions.
#pragma once

#include <cstdint>

struct Run;

// printf-style: %s %c %d %u %x %X %lx %lu %ld with flags '0' '-', width and
// precision ("%.16s", "%02X", "%08lX").
void PrintMsg(Run& run, const char* format, ...);
void ConsoleWrite(Run& run, const char* text, int index);
void ShowFlashWarning(Run& run);
void ClearWarningLines(Run& run);
// Prints each piece as plain text up to the null end marker, then ends the
// run with ExitCode.
[[noreturn]] void FatalExit(Run& run, const char* piece, ...);
// Ends the run with `code` (LeaveFlatMode is the caller's business).
[[noreturn]] void ExitRun(Run& run, uint8_t code);

inline constexpr int32_t kAskEndOnNo = -2;
inline constexpr int32_t kAskReturnOnNo = -4;
int AskYesNo(Run& run, int32_t mode);

// "%m/%d/%y%H:%M:%S" at dest[0..15]; dest[16] is not touched.
void FormatTimeStamp(Run& run, char* dest);
void WaitRefreshCycles(Run& run, uint32_t count);
void Delay10ms(Run& run);

// Ends the run for a job this version of the utility does not have yet:
// "ERROR: <what> is not available in this version.\n", exit code 1.
[[noreturn]] void NotAvailable(Run& run, const char* what);

// Reports a failed file operation on the error output: name, ": ", DOS's
// text for the last error.
void ReportFileError(Run& run, const char* name);
// The same with a given DOS error, for a name that never reached DOS.
void ReportFileError(Run& run, const char* name, int16_t error);
