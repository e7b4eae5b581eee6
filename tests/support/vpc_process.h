// Runs the vpc binary as an operator would: arguments, answers on standard
// input, and what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace test {

struct ProcessResult {
  int status = -1;  // the exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // Run as an ordinary user even when the tests run as root, so that
  // permissions apply (root may write any folder).
  bool unprivileged = false;
};

// Runs `program` with `args` in the folder `cwd`, feeding `stdin_text`. A
// run that hangs is ended by SIGALRM after two minutes.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& stdin_text = {},
                         const ProcessOptions& options = {});

// The user id RunProcess runs an unprivileged program as.
inline constexpr unsigned kUnprivilegedId = 65534;

}  // namespace test
