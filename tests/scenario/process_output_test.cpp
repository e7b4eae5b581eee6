// vpc writes the program's output in batches: where standard output and
// error share one file, as in a terminal or `2>&1`, every line still lands
// where the program put it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "scenario/harness.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

// Both streams of a run in one file, in the order vpc wrote them.
std::string OneStream(const Bench& bench, const std::vector<std::string>& args,
                      const std::string& answers = {}) {
  const auto command = MakeVpcCommand(bench.dos_dir(), {"--board", bench.board_dir().string()},
                                      "ROMSMITH.EXE", args);
  const fs::path file = bench.root() / "both.out";
  const fs::path typed = bench.root() / "answers.txt";
  std::ofstream(typed, std::ios::binary) << answers;
  std::vector<std::string> argv = command->argv;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open(typed.c_str(), O_RDONLY);
    if (out < 0 || in < 0 || ::chdir(bench.dos_dir().c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> args_c;
    for (auto& a : argv) args_c.push_back(a.data());
    args_c.push_back(nullptr);
    ::alarm(120);
    ::execv(args_c[0], args_c.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ProcessOutput, AnErrorLandsAfterTheLinesBeforeIt) {
  Bench bench;
  const Outcome apart = bench.Run({"NOFILE.OMF"});
  ASSERT_FALSE(apart.err.empty());
  EXPECT_EQ(OneStream(bench, {"NOFILE.OMF"}), apart.out + apart.err);
}

// The main job: questions read between the lines, the board's files written
// between sectors.
TEST(ProcessOutput, TheMainJobComesWholeAndInOrder) {
  Bench bench;
  bench.WriteDos("BIOS.OMF", BuildUpdate(bench, {}));
  const fs::path saved = bench.root() / "board-before";
  fs::copy(bench.board_dir(), saved, fs::copy_options::recursive);
  const Outcome apart = bench.Run({"BIOS.OMF"}, "y\ny\n");
  ASSERT_TRUE(apart.Shows("BIOS update done.")) << apart.out << apart.err;
  fs::remove_all(bench.board_dir());
  fs::copy(saved, bench.board_dir(), fs::copy_options::recursive);
  EXPECT_EQ(OneStream(bench, {"BIOS.OMF"}, "y\ny\n"), apart.out + apart.err);
}

}  // namespace
}  // namespace scenario
