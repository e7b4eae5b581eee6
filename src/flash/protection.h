#pragma once

struct Run;

// Returns only when the run may go on; a writing run on a protected flash
// ends here.
void CheckFlashProtection(Run& run);
