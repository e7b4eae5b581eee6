// The run sequence: banner, board identity, decision and the one job.
#pragma once

#include "machine/machine.h"

struct Run;

// Lets the action table decide; returns when the run goes on to its job.
void RunDecision(Run& run, int argc);
void PrintBanner(Run& run);
int ShowMakerLine(Run& run);
// The identity block in the upper BIOS area, or {0, 0} when there is none.
machine::FarPtr FindIdentityBlock(Run& run);
