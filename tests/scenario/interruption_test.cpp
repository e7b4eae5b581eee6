// Ctrl-C (or SIGTERM, SIGHUP) during a run ends it as a power loss would:
// what was programmed stays, the board files agree with each other, the
// events so far are logged with the reason, and the status says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "scenario/harness.h"
#include "scenario/microcode_files.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<nlohmann::json> Events(const Bench& bench) {
  std::vector<nlohmann::json> events;
  std::ifstream in(bench.board_dir() / "events.jsonl");
  for (std::string line; std::getline(in, line);) events.push_back(nlohmann::json::parse(line));
  return events;
}

// vpc running on a bench, its standard input a pipe that the test holds
// open, so that the run waits for an answer until the test acts.
class LiveRun {
 public:
  LiveRun(const Bench& bench, const std::vector<std::string>& vpc_options,
          const std::vector<std::string>& args)
      : out_(bench.root() / "live.out"), err_(bench.root() / "live.err") {
    int in[2];
    if (::pipe(in) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> options = {"--board", bench.board_dir().string()};
    options.insert(options.end(), vpc_options.begin(), vpc_options.end());
    command_ = MakeVpcCommand(bench.dos_dir(), options, "ROMSMITH.EXE", args);
    std::vector<std::string> argv = command_->argv;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::chdir(bench.dos_dir().c_str()) != 0) ::_exit(127);
      ::dup2(in[0], 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::close(in[1]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::alarm(120);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    stdin_ = in[1];
  }
  ~LiveRun() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits until standard output shows `text`; false after 60 s.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 6000; ++i) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int SignalAndWait(int signal) {
    ::kill(pid_, signal);
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return status_;
  }
  std::string out() const { return Slurp(out_); }
  std::string err() const { return Slurp(err_); }

 private:
  fs::path out_, err_;
  std::unique_ptr<VpcCommand> command_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int status_ = -1;
};

class WhileWaitingForAnAnswer : public testing::TestWithParam<int> {};

TEST_P(WhileWaitingForAnAnswer, TheRunEndsAsAPowerLossAndIsLogged) {
  const int signal = GetParam();
  Bench bench;
  bench.WriteDos("BIOS.OMF", BuildUpdate(bench, {}));
  const BoardFiles before = bench.Files();
  const std::string name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";

  LiveRun run(bench, {}, {"BIOS.OMF"});
  ASSERT_TRUE(run.WaitFor("Start reprogramming the flash memory (y/[n])? ")) << run.out();
  EXPECT_EQ(run.SignalAndWait(signal), 244) << run.err();

  EXPECT_EQ(run.err(), "vpc: interrupted by " + name + ": the run ended as a power loss would\n");
  EXPECT_TRUE(bench.Files() == before);
  const auto events = Events(bench);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["event"], "start");
  EXPECT_EQ(events.back()["event"], "power-off");
  EXPECT_EQ(events.back()["reason"], "interrupted by " + name);
}

INSTANTIATE_TEST_SUITE_P(Scenario, WhileWaitingForAnAnswer,
                         testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
                           return info.param == SIGINT    ? std::string("Sigint")
                                  : info.param == SIGTERM ? std::string("Sigterm")
                                                          : std::string("Sighup");
                         });

// Interrupted in the restart countdown after the last sector: the flash
// holds the update, board.json reports its release and the sectors are in
// the event log.
TEST(Scenario, InterruptedAfterProgrammingTheBoardFilesAgree) {
  Bench bench;
  const Bytes update = BuildUpdate(bench, {});
  bench.WriteDos("BIOS.OMF", update);
  PutInstalledMicrocode(bench);

  LiveRun run(bench, {"--realtime"}, {"BIOS.OMF", "/Y"});
  ASSERT_TRUE(run.WaitFor("Cold reboot in 5 seconds")) << run.out() << run.err();
  EXPECT_EQ(run.SignalAndWait(SIGINT), 244) << run.err();

  EXPECT_EQ(bench.Flash(), ContentOf(update));
  EXPECT_EQ(bench.BoardJson()["bios_release"], "0x41170A00");
  const auto events = Events(bench);
  int sectors = 0;
  for (const auto& e : events) sectors += e["event"] == "sector";
  EXPECT_EQ(sectors, 16);
  EXPECT_EQ(events.back()["event"], "power-off");
  EXPECT_EQ(events.back()["reason"], "interrupted by SIGINT");
}

}  // namespace
}  // namespace scenario
