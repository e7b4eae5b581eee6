#pragma once

struct Run;

// Carries the installed chip-card lock settings into the update image.
void PreservePcLockSettings(Run& run);
