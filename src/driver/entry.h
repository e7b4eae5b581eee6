// The program's entry point, called once by the start-up code.
#pragma once

struct Run;

// Runs the whole program; ends through the machine, never returns.
[[noreturn]] void RomsmithMain(Run& run, int argc, char** argv);
