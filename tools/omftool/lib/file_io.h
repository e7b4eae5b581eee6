// Host files for omftool and the tests: read whole, and written so that a
// reader never sees a half-written file and the input is never touched.
#pragma once

#include <string>

#include "lib/omf.h"

namespace omf {

// Throws Error naming the file and the system's reason.
Bytes ReadFile(const std::string& path);

// Writes a new file beside `path`, flushes it to the disk and renames it over
// `path`; on any failure the new file is removed and `path` is unchanged.
void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace omf
