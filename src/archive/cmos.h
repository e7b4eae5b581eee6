// The CMOS configuration: the warning before it is lost.
#pragma once

struct Run;

// In normal mode warns and asks (a no ends the run); always marks the CMOS
// configuration for invalidation.
void WarnCmosLoss(Run& run);
