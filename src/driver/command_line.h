// The command line: option flags, option values and the usage text.
#pragma once

#include <cstdint>

struct Run;

// Fills OptionFlags and the option values; an illegal argument makes
// OptionFlags 0xFFFFFFFF. Arguments are upper-cased in place.
void ParseCommandLine(Run& run, int argc, char** argv);
[[noreturn]] void ShowUsage(Run& run);
[[noreturn]] void IllegalOption(Run& run);

extern const char kUsageText[];
