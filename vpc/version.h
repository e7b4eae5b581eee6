// What `vpc --version` prints: the version, and the check values of the
// keys the utility in this build carries.
#pragma once

#include <cstdio>

namespace vpc {

void PrintVersion(std::FILE* out);

}  // namespace vpc
