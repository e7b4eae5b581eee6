#pragma once

struct Run;

// Configuration, auxiliary program, microcode, the final report and the
// restart; never returns.
[[noreturn]] void FinishFlashUpdate(Run& run);
