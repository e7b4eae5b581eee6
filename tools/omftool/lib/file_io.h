// Host files for omftool and the tests, read whole. Outputs are written by
// lib/output_file.h.
#pragma once

#include <string>

#include "lib/omf.h"

namespace omf {

// "-" is standard input, read to its end. Throws Error naming the file and
// the system's reason.
Bytes ReadFile(const std::string& path);

}  // namespace omf
