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

// Runs `program` with `args` in the folder `cwd`, feeding `stdin_text`.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& stdin_text = {});

}  // namespace test
