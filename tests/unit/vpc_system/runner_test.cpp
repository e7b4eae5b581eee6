#include "vpc/runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/run.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;

// The bar after each argument shows where it ends, and the exit code carries the argument count.
[[noreturn]] void EchoArguments(Run& run, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    run.M.DosWriteStdout(argv[i], std::char_traits<char>::length(argv[i]));
    run.M.DosWriteStdout("|", 1);
  }
  run.M.DosWriteStderr("err", 3);
  run.M.DosExit(static_cast<uint8_t>(argc));
}

// A program has to end through DosExit; coming back from the entry function counts as a fault.
void ReturnsInstead(Run&, int, char**) {}

void Throws(Run&, int, char**) { throw std::runtime_error("broken model"); }

[[noreturn]] void ExitsHigh(Run& run, int, char**) { run.M.DosExit(244); }

TEST(RunProgram, ArgumentsOutputAndEvents) {
  vpc::Board board = vpc::Board::FromConfig({});
  const auto r = vpc::RunProgram(board, {"flash.exe", "/INFO", "x"}, {}, &EchoArguments);
  EXPECT_EQ(r.ending.kind, vpc::EndingKind::kExit);
  EXPECT_EQ(r.ending.Status(), 3);
  // The program sees its full DOS path as argument 0, while the start event below keeps the name
  // as given and lists it apart from the arguments.
  EXPECT_EQ(r.stdout_text, "C:\\flash.exe|/INFO|x|");
  EXPECT_EQ(r.stderr_text, "err");
  EXPECT_FALSE(r.screen.empty());
  const auto& events = board.events.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["event"], "start");
  EXPECT_EQ(events.front()["program"], "flash.exe");
  EXPECT_EQ(events.front()["arguments"], (nlohmann::json{"/INFO", "x"}));
  EXPECT_EQ(events.back()["event"], "exit");
}

TEST(RunProgram, ReturningOrThrowingIsAFault) {
  vpc::Board board = vpc::Board::FromConfig({});
  auto r = vpc::RunProgram(board, {"ROMSMITH.EXE"}, {}, &ReturnsInstead);
  EXPECT_EQ(r.ending.Status(), 250);
  r = vpc::RunProgram(board, {"ROMSMITH.EXE"}, {}, &Throws);
  EXPECT_EQ(r.ending.Status(), 250);
  // The exception's text must survive in the reason.
  EXPECT_NE(r.ending.reason.find("broken model"), std::string::npos);
}

TEST(RunProgram, ExitCodeAbove239IsNoted) {
  vpc::Board board = vpc::Board::FromConfig({});
  const auto r = vpc::RunProgram(board, {"ROMSMITH.EXE", "/INFO"}, {}, &ExitsHigh);
  EXPECT_EQ(r.ending.kind, vpc::EndingKind::kExit);
  // The code is kept as it is; the event marks that it falls in the range where vpc's own
  // statuses, such as 250 and 251, lie.
  EXPECT_EQ(r.ending.code, 244);
  bool noted = false;
  for (const auto& e : board.events.events()) noted = noted || e["event"] == "exit-code-above-239";
  EXPECT_TRUE(noted);
}

// vpc itself, in a scratch current directory.
class VpcCommand : public testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // Board folders are named relative to the current directory, so the tests must leave their
    // own; TearDown goes back before dir_ is destroyed.
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_); }
  int Vpc(std::vector<std::string> args) {
    args.insert(args.begin(), "vpc");
    // Pointers are taken only after the insertion, which may move the strings. The closing null is
    // not counted in argc, as for a real main.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = vpc::VpcMain(static_cast<int>(args.size()), argv.data());
    err_ = testing::internal::GetCapturedStderr();
    out_ = testing::internal::GetCapturedStdout();
    return status;
  }
  test::TempDir dir_;
  fs::path old_;
  std::string out_, err_;
};

// A usage error is one line on standard error, a pointer to the help and
// status 2, as with GNU tools; nothing runs and no board folder appears.
TEST_F(VpcCommand, UsageErrorsAreOneLineAndStatus2) {
  const std::vector<std::vector<std::string>> bad = {
      {"--colour", "ROMSMITH.EXE"},
      {},
      {"--board"},
      {"-v"},
      {"-x86", "ROMSMITH.EXE"},
      {"--board", "b", "-q", "ROMSMITH.EXE"},
      {"--realtime=yes", "ROMSMITH.EXE"},
      {"--color=red", "ROMSMITH.EXE"},
      {"--power-off-after", "soon", "ROMSMITH.EXE"},
      {"--power-off-after", "-1", "ROMSMITH.EXE"},
      // Beyond the virtual clock, or below its resolution (the machine
      // would be switched off at once).
      {"--power-off-after", "1e300", "ROMSMITH.EXE"},
      {"--power-off-after", "1e-300", "ROMSMITH.EXE"},
      // The emulated processor's options need it.
      {"--x86-cpu=8086", "ROMSMITH.EXE"},
      {"--x86-strict", "ROMSMITH.EXE"},
      {"--x86", "--x86-cpu=80486", "ROMSMITH.EXE"},
      {"--x86", "--x86-strict=yes", "ROMSMITH.EXE"},
  };
  for (const auto& args : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(Vpc(args), 2) << joined;
    EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 2) << joined << err_;
    EXPECT_EQ(err_.substr(0, 5), "vpc: ") << joined;
    EXPECT_NE(err_.find("\nTry 'vpc --help'.\n"), std::string::npos) << joined << err_;
    EXPECT_EQ(out_, "") << joined;
  }
  EXPECT_EQ(Vpc({"--colour", "ROMSMITH.EXE"}), 2);
  EXPECT_EQ(err_, "vpc: unknown option --colour\nTry 'vpc --help'.\n");
  EXPECT_EQ(Vpc({"-v"}), 2);
  EXPECT_EQ(err_, "vpc: unknown option -v\nTry 'vpc --help'.\n");
  // A huge value is quoted only in part.
  EXPECT_EQ(Vpc({"--charset", std::string(100000, 'x'), "ROMSMITH.EXE"}), 2);
  EXPECT_LT(err_.size(), 200u);
  EXPECT_FALSE(fs::exists(dir_.path() / "board"));
  EXPECT_EQ(Vpc({"--help"}), 0);
  EXPECT_NE(out_.find("--board DIR"), std::string::npos);
}

// An option's value may follow as the next argument, as with GNU tools; for
// --color, whose value is optional, only when it is one of the choices.
TEST_F(VpcCommand, ValuesAsTheNextArgument) {
  EXPECT_LT(Vpc({"--board", "b", "--color", "never", "--charset", "cp437", "--power-off-after", "5",
                 "ROMSMITH.EXE", "/INFO"}),
            240)
      << err_;
  EXPECT_NE(out_.find("Flash Memory Update Utility"), std::string::npos) << out_;
  std::ifstream log(dir_.path() / "b" / "events.jsonl");
  std::string first;
  std::getline(log, first);
  EXPECT_EQ(nlohmann::json::parse(first)["program"], "ROMSMITH.EXE") << first;
}

// -h is --help before the program; after it, it is the program's.
TEST_F(VpcCommand, DashHIsHelp) {
  EXPECT_EQ(Vpc({"-h"}), 0);
  EXPECT_NE(out_.find("Usage: vpc"), std::string::npos);
  EXPECT_EQ(Vpc({"--board", "b", "-h", "ROMSMITH.EXE"}), 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "b"));
  Vpc({"--board", "b", "ROMSMITH.EXE", "-h"});
  EXPECT_EQ(out_.find("Usage: vpc"), std::string::npos);
}

TEST_F(VpcCommand, BadBoardFolderIs251AndStaysUntouched) {
  fs::create_directory(dir_.path() / "b");
  dir_.Write("b/board.json", std::string(R"({"ram_mb": 1})"));
  EXPECT_EQ(Vpc({"--board", "b", "ROMSMITH.EXE", "/INFO"}), 251);
  EXPECT_NE(err_.find("ram_mb"), std::string::npos) << err_;
  // One entry, board.json itself: nothing was added to the refused folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "b"), fs::directory_iterator()), 1);
}

// A bad key or value is quoted, but only in part: a huge one cannot flood the
// terminal.
TEST_F(VpcCommand, AHugeBadKeyOrValueIsQuotedInPart) {
  const std::string huge(1 << 20, 'k');
  for (const std::string& json : {"{\"" + huge + "\": 1}", "{\"bios_release\": \"" + huge + "\"}",
                                  "{\"" + huge + "\": 1, \"" + huge + "\": 2}"}) {
    fs::remove_all(dir_.path() / "b");
    fs::create_directory(dir_.path() / "b");
    dir_.Write("b/board.json", json);
    EXPECT_EQ(Vpc({"--board", "b", "ROMSMITH.EXE", "/INFO"}), 251);
    EXPECT_LT(err_.size(), 200u) << err_.substr(0, 200);
    EXPECT_NE(err_.find("kkk..."), std::string::npos) << err_.substr(0, 200);
  }
}

// The default board folder is made only by a run that uses the board, and
// vpc says where.
TEST_F(VpcCommand, TheDefaultFolderIsMadeWhenARunNeedsIt) {
  EXPECT_EQ(Vpc({"ROMSMITH.EXE", "/?"}), 1);
  EXPECT_EQ(Vpc({"FLASH.EXE"}), 1);
  EXPECT_FALSE(fs::exists(dir_.path() / "board"));
  EXPECT_EQ(err_, "");
  EXPECT_LT(Vpc({"ROMSMITH.EXE", "/INFO"}), 240);
  EXPECT_EQ(err_, "vpc: made the board folder ./board from the default board\n");
  EXPECT_TRUE(fs::exists(dir_.path() / "board" / "flash.bin"));
  EXPECT_LT(Vpc({"ROMSMITH.EXE", "/INFO"}), 240);
  EXPECT_EQ(err_, "");
  // One that cannot be made is refused before the run.
  dir_.Write("file", std::string("x"));
  EXPECT_EQ(Vpc({"--board", "file/board", "ROMSMITH.EXE", "/INFO"}), 251);
}

// DOS arguments are bytes of code page 437, which are no UTF-8.
TEST_F(VpcCommand, ArgumentsThatAreNoUtf8StillReachTheEventLog) {
  ASSERT_LT(Vpc({"--board", "b", "ROMSMITH.EXE", "/INFO"}), 240) << err_;  // makes the folder
  fs::remove(dir_.path() / "b" / "events.jsonl");
  const int status = Vpc({"--board", "b", "ROMSMITH.EXE", "\xB0\xFF"});
  EXPECT_LT(status, 240) << err_;
  std::ifstream log(dir_.path() / "b" / "events.jsonl");
  std::vector<nlohmann::json> events;
  for (std::string line; std::getline(log, line);) events.push_back(nlohmann::json::parse(line));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["event"], "start");
  EXPECT_EQ(events.front()["arguments"], (nlohmann::json{"\uFFFD\uFFFD"}));
  EXPECT_EQ(events.back()["event"], "exit");
}

}  // namespace
