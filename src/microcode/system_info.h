// /INFO: BIOS, board, processors, microcode patches and modules, and the
// flash size in Mbit as exit code.
#pragma once

struct Run;

[[noreturn]] void ShowSystemInfo(Run& run);
