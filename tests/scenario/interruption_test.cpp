// Ctrl-C (or SIGTERM, SIGHUP) during a run ends it as a power loss would:
// what was programmed stays, the board files agree with each other, the
// events so far are logged with the reason, and the status says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "scenario/harness.h"
#include "scenario/live_run.h"
#include "scenario/microcode_files.h"
#include "support/vpc_process.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

std::vector<nlohmann::json> Events(const Bench& bench) {
  std::vector<nlohmann::json> events;
  std::ifstream in(bench.board_dir() / "events.jsonl");
  for (std::string line; std::getline(in, line);) events.push_back(nlohmann::json::parse(line));
  return events;
}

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

// While it lives, vpc processes started by the test raise `signal` in
// themselves right after the `count`th `call` on `file` (tests/shim), so a
// run is interrupted at that exact step.
class SignalAt {
 public:
  SignalAt(const std::string& file, const std::string& call, int count, int signal = SIGINT) {
    Set("LD_PRELOAD", SIGNAL_AT_LIBRARY);
    Set("SIGNAL_AT_FILE", file);
    Set("SIGNAL_AT_CALL", call);
    Set("SIGNAL_AT_COUNT", std::to_string(count));
    Set("SIGNAL_AT_SIGNAL", std::to_string(signal));
    // A sanitized vpc would refuse a library loaded ahead of its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    Set("ASAN_OPTIONS",
        std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0");
  }
  ~SignalAt() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  SignalAt(const SignalAt&) = delete;
  SignalAt& operator=(const SignalAt&) = delete;

 private:
  void Set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

int SectorEvents(const std::vector<nlohmann::json>& events) {
  int n = 0;
  for (const auto& e : events) n += e["event"] == "sector";
  return n;
}

// The board folder after an interruption: no journal left, a power-off event
// with the signal as the last event, and every sector the log names holds
// the update while the others hold what they held.
void ExpectInterruptedBoard(const Bench& bench, const BoardFiles& before, const Bytes& new_flash,
                            const std::string& signal_name) {
  EXPECT_FALSE(fs::exists(bench.board_dir() / "flash.journal"));
  const auto events = Events(bench);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "power-off");
  EXPECT_EQ(events.back()["reason"], "interrupted by " + signal_name);
  const Bytes flash = bench.Flash();
  ASSERT_EQ(flash.size(), before.flash.size());
  std::vector<bool> programmed(16, false);
  for (const auto& e : events)
    if (e["event"] == "sector") programmed[e["number"].get<size_t>()] = true;
  const size_t sector = flash.size() / programmed.size();
  for (size_t s = 0; s < programmed.size(); ++s) {
    const auto at = static_cast<std::ptrdiff_t>(s * sector);
    const Bytes& want = programmed[s] ? new_flash : before.flash;
    EXPECT_TRUE(std::equal(flash.begin() + at, flash.begin() + at + sector, want.begin() + at))
        << "sector " << s;
  }
}

// Ctrl-C the moment the question reaches the screen, before vpc waits for
// the answer: the signal must not be left waiting for a line that never
// comes (standard input stays open and empty).
TEST(Scenario, ASignalAsTheQuestionAppearsEndsTheWaitForTheAnswer) {
  Bench bench;
  bench.WriteDos("BIOS.OMF", BuildUpdate(bench, {}));
  const BoardFiles before = bench.Files();
  int status = 0;
  {
    const SignalAt at("<stdout>", "write", 1);
    LiveRun run(bench, {}, {"BIOS.OMF"});
    status = run.Wait();
    EXPECT_NE(run.out().find("Start reprogramming the flash memory (y/[n])? "), std::string::npos)
        << run.out();
  }
  EXPECT_EQ(status, 244);
  EXPECT_EQ(Events(bench).back()["event"], "power-off");
  EXPECT_TRUE(bench.Flash() == before.flash);
}

// A step of an update that takes no virtual time, and how many sectors an
// interruption right after it leaves programmed.
struct QuietStep {
  const char* name;
  const char* file;
  const char* call;
  int count;
  int sectors;
};

class InterruptedAtAQuietStep : public testing::TestWithParam<QuietStep> {};

TEST_P(InterruptedAtAQuietStep, EndsThereAsAPowerLoss) {
  const QuietStep& step = GetParam();
  Bench bench;
  const Bytes update = BuildUpdate(bench, {});
  bench.WriteDos("BIOS.OMF", update);
  PutInstalledMicrocode(bench);
  const BoardFiles before = bench.Files();
  const std::string release = bench.BoardJson()["bios_release"];

  int status = 0;
  {
    const SignalAt at(step.file, step.call, step.count, SIGTERM);
    LiveRun run(bench, {}, {"BIOS.OMF", "/Y"});
    status = run.Wait();
    EXPECT_EQ(run.err(), "vpc: interrupted by SIGTERM: the run ended as a power loss would\n");
  }
  EXPECT_EQ(status, 244);
  EXPECT_EQ(SectorEvents(Events(bench)), step.sectors);
  ExpectInterruptedBoard(bench, before, ContentOf(update), "SIGTERM");
  EXPECT_EQ(bench.BoardJson()["bios_release"], release);
  if (step.sectors == 0) {
    EXPECT_TRUE(bench.Files() == before);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenario, InterruptedAtAQuietStep,
                         testing::Values(
                             // The header is read and the file closed; the first read of its body.
                             QuietStep{"WhileTheFileIsRead", "BIOS.OMF", "read", 2, 0},
                             // The body is in memory: the sum and the MAC are worked out next.
                             QuietStep{"DuringTheMac", "BIOS.OMF", "close", 2, 0},
                             // The first sector is durable; the second is not begun.
                             QuietStep{"AfterTheFirstSector", "flash.bin", "fsync", 1, 1},
                             QuietStep{"BetweenSectors", "flash.bin", "fsync", 7, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// /ARCHIVE writes the archive in pieces: a signal after the first one ends
// the run there, not after the archive and the auxiliary program.
TEST(Scenario, InterruptedWhileTheArchiveIsWritten) {
  Bench bench;
  const BoardFiles before = bench.Files();
  int status = 0;
  {
    const SignalAt at("SAVED.OMF", "write", 1);
    LiveRun run(bench, {}, {"/ARCHIVE", "SAVED.OMF"});
    status = run.Wait();
    EXPECT_EQ(run.err(), "vpc: interrupted by SIGINT: the run ended as a power loss would\n");
    EXPECT_FALSE(run.out().find("has been written") != std::string::npos) << run.out();
  }
  EXPECT_EQ(status, 244);
  EXPECT_TRUE(bench.Files() == before);
  const auto events = Events(bench);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "power-off");
  EXPECT_EQ(events.back()["reason"], "interrupted by SIGINT");
}

// The signal and the end of input at the same moment: the signal wins.
TEST(Scenario, ASignalWithTheEndOfInputWins) {
  Bench bench;
  bench.WriteDos("BIOS.OMF", BuildUpdate(bench, {}));
  const BoardFiles before = bench.Files();
  LiveRun run(bench, {}, {"BIOS.OMF"});
  ASSERT_TRUE(run.WaitFor("Start reprogramming the flash memory (y/[n])? ")) << run.out();
  run.CloseInput();
  EXPECT_EQ(run.SignalAndWait(SIGINT), 244) << run.out() << run.err();
  EXPECT_EQ(run.err(), "vpc: interrupted by SIGINT: the run ended as a power loss would\n");
  EXPECT_TRUE(bench.Files() == before);
  const auto events = Events(bench);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "power-off");
}

// An auxiliary program that starts one of its own and waits: an interruption
// ends them both (their process group), and the run ends at once.
TEST(Scenario, AnInterruptionEndsTheAuxiliaryProgramsWholeGroup) {
  Bench bench;
  const std::string script = "#!/bin/sh\nsleep 1000 &\necho $! > SLEEP.PID\nwait\n";
  bench.WriteDos("AUXPROG.EXE", Bytes(script.begin(), script.end()));
  fs::permissions(bench.dos_dir() / "AUXPROG.EXE", fs::perms::owner_all);
  LiveRun run(bench, {}, {"/ARCHIVE"});
  const fs::path pid_file = bench.dos_dir() / "SLEEP.PID";
  for (int i = 0; i < 6000 && !(fs::exists(pid_file) && fs::file_size(pid_file) > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(pid_file)) << run.out() << run.err();
  std::ifstream in(pid_file);
  int sleep_pid = 0;
  in >> sleep_pid;
  ASSERT_GT(sleep_pid, 0);
  EXPECT_EQ(run.SignalAndWait(SIGINT), 244) << run.err();
  // Gone, or a zombie waiting for whoever adopted it: no longer running.
  std::string state = "gone";
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(sleep_pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) break;
    state = line.substr(line.rfind(')') + 2, 1);
    if (state == "Z") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(state == "gone" || state == "Z") << state;
  EXPECT_EQ(Events(bench).back()["event"], "power-off");
}

// A program that never touches a port nor takes an interrupt: the power-off
// time still bounds it, and a signal still ends it.
TEST(Scenario, ALoopWithoutPortsIsBoundedAndInterruptible) {
  Bench bench;
  bench.WriteDos("LOOP.COM", Bytes{0xEB, 0xFE});  // jmp $
  const BoardFiles before = bench.Files();
  const std::vector<std::string> args = {
      "--board", bench.board_dir().string(), "--x86", "--power-off-after", "0.5", "LOOP.COM"};
  const test::ProcessResult bounded = test::RunProcess(VPC_BINARY, args, bench.dos_dir().string());
  EXPECT_EQ(bounded.status, 242) << bounded.err;
  EXPECT_EQ(bounded.err,
            "vpc: the machine was switched off: the program ran on without taking virtual time\n");
  auto events = Events(bench);
  EXPECT_EQ(events.back()["event"], "power-off");
  EXPECT_EQ(events.back()["t_us"], 500000);

  test::ProcessResult interrupted;
  {
    // Right after vpc has read the program, before its first instruction.
    const SignalAt at("LOOP.COM", "close", 1, SIGHUP);
    const std::vector<std::string> unbounded = {"--board", bench.board_dir().string(), "--x86",
                                                "LOOP.COM"};
    interrupted = test::RunProcess(VPC_BINARY, unbounded, bench.dos_dir().string());
  }
  EXPECT_EQ(interrupted.status, 244) << interrupted.err;
  EXPECT_EQ(interrupted.err, "vpc: interrupted by SIGHUP: the run ended as a power loss would\n");
  events = Events(bench);
  EXPECT_EQ(events.back()["event"], "power-off");
  EXPECT_EQ(events.back()["reason"], "interrupted by SIGHUP");
  EXPECT_TRUE(bench.Files() == before);
}

// Ctrl-C typed on a terminal at a question: the notice starts a line of its
// own, and what vpc leaves on the terminal ends with a line end.
TEST(Scenario, OnATerminalTheNoticeHasItsOwnLine) {
  Bench bench;
  bench.WriteDos("BIOS.OMF", BuildUpdate(bench, {}));
  const auto command = MakeVpcCommand(bench.dos_dir(), {"--board", bench.board_dir().string()},
                                      "ROMSMITH.EXE", {"BIOS.OMF"});
  std::vector<char*> argv;
  for (const std::string& a : command->argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("TERM", "dumb", 1);
    if (::chdir(bench.dos_dir().c_str()) != 0) ::_exit(127);
    ::alarm(120);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const std::string question = "Start reprogramming the flash memory (y/[n])? ";
  std::string seen;
  char buf[4096];
  bool typed = false;
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) {
    seen.append(buf, static_cast<size_t>(n));
    if (!typed && seen.find(question) != std::string::npos) {
      typed = true;
      ASSERT_EQ(::write(master, "\x03", 1), 1);  // Ctrl-C: SIGINT from the terminal
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_EQ(WEXITSTATUS(status), 244) << seen;
  const size_t asked = seen.find(question);
  const size_t notice =
      seen.find("vpc: interrupted by SIGINT: the run ended as a power loss would");
  ASSERT_NE(asked, std::string::npos) << seen;
  ASSERT_NE(notice, std::string::npos) << seen;
  EXPECT_NE(seen.substr(asked, notice - asked).find('\n'), std::string::npos) << seen;
  EXPECT_TRUE(seen.ends_with("\n")) << seen;
}

}  // namespace
}  // namespace scenario
