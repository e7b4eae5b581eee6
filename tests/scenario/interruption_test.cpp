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
#include "scenario/live_run.h"
#include "scenario/microcode_files.h"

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

}  // namespace
}  // namespace scenario
