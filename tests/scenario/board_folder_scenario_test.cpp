// A board folder and --screen as an operator gets them wrong: every fault
// that would show only at the end of a run is found before the program
// starts, with status 251, the reason on standard error, and nothing of the
// board changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "scenario/harness.h"
#include "support/png_read.h"
#include "support/vpc_process.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

// The names in the folder and, for regular files, their content.
std::map<std::string, Bytes> Snapshot(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    Bytes content;
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    files[e.path().filename().string()] = content;
  }
  return files;
}

struct Case {
  const char* name;
  std::function<void(const Bench&)> spoil;
  std::vector<std::string> options;  // vpc options before the board
  const char* error;                 // on standard error, after "vpc: "
  bool unprivileged = false;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BoardFault : public testing::TestWithParam<Case> {};

TEST_P(BoardFault, IsFoundBeforeTheProgramStarts) {
  const Case& c = GetParam();
  Bench bench;
  c.spoil(bench);
  const auto before = Snapshot(bench.board_dir());

  const auto place = [&](std::string text) {  // BOARD and ROOT stand for the bench's folders
    for (size_t at; (at = text.find("BOARD")) != std::string::npos;)
      text.replace(at, 5, bench.board_dir().string());
    for (size_t at; (at = text.find("ROOT")) != std::string::npos;)
      text.replace(at, 4, bench.root().string());
    return text;
  };
  std::vector<std::string> vpc_options;
  for (const std::string& option : c.options) vpc_options.push_back(place(option));
  vpc_options.insert(vpc_options.end(), {"--board", bench.board_dir().string()});
  const auto command = MakeVpcCommand(bench.dos_dir(), vpc_options, "ROMSMITH.EXE", {"/INFO"});
  const std::vector<std::string> args(command->argv.begin() + 1, command->argv.end());
  test::ProcessOptions options;
  options.unprivileged = c.unprivileged;
  const test::ProcessResult r =
      test::RunProcess(VPC_BINARY, args, bench.dos_dir().string(), {}, options);
  EXPECT_EQ(r.status, 251) << r.err;
  EXPECT_EQ(r.out, "");  // the utility never ran
  EXPECT_EQ(r.err, "vpc: " + place(c.error) + "\n");
  EXPECT_EQ(Snapshot(bench.board_dir()), before);
  fs::permissions(bench.board_dir(), fs::perms::owner_all, fs::perm_options::add);
}

void Fifo(const fs::path& path) {
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, BoardFault,
    testing::Values(
        Case{"FifoFlash",
             [](const Bench& b) { Fifo(b.board_dir() / "flash.bin"); },
             {},
             "BOARD/flash.bin: a FIFO, not a regular file"},
        Case{"FifoBoardJson",
             [](const Bench& b) { Fifo(b.board_dir() / "board.json"); },
             {},
             "BOARD/board.json: a FIFO, not a regular file"},
        Case{"FifoEvents",
             [](const Bench& b) { Fifo(b.board_dir() / "events.jsonl"); },
             {},
             "BOARD/events.jsonl: a FIFO, not a regular file"},
        Case{"KeyTwice",
             [](const Bench& b) {
               std::ofstream(b.board_dir() / "board.json") << "{\"ram_mb\": 64,\n \"ram_mb\": 32}";
             },
             {},
             "BOARD/board.json: line 2, column 2: the key \"ram_mb\" appears twice (first at line "
             "1, column 2)"},
        Case{"ReadOnlyFolder",
             [](const Bench& b) {
               fs::permissions(b.board_dir(), fs::perms::owner_write, fs::perm_options::remove);
             },
             {},
             "BOARD: cannot be written: Permission denied",
             true},
        Case{"ScreenInAMissingFolder",
             [](const Bench&) {},
             {"--screen", "ROOT/no/screen.txt"},
             "--screen ROOT/no/screen.txt: the folder ROOT/no does not exist"},
        Case{"ScreenOnAFifo",
             [](const Bench& b) { Fifo(b.root() / "screen"); },
             {"--screen", "ROOT/screen"},
             "--screen ROOT/screen: a FIFO, not a regular file"},
        Case{"ScreenImageInAMissingFolder",
             [](const Bench&) {},
             {"--screen-image", "ROOT/no/screen.png"},
             "--screen-image ROOT/no/screen.png: the folder ROOT/no does not exist"}),
    [](const auto& info) { return std::string(info.param.name); });

// The screen file named by --screen holds the run's screen at the end.
TEST(ScreenFile, IsWrittenWhereTheOptionSays) {
  Bench bench;
  const fs::path screen = bench.root() / "screen.txt";
  const Outcome o = bench.Run({"/INFO"}, {}, {"--screen", screen.string()});
  EXPECT_LT(o.status, 240) << o.err;
  std::ifstream in(screen);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 51);  // 25 rows, a blank line, 25 rows
}

// The picture of --screen-image is the screen of --screen, cell by cell.
TEST(ScreenFile, ThePictureShowsTheSameScreen) {
  Bench bench;
  const fs::path screen = bench.root() / "screen.txt", picture = bench.root() / "screen.png";
  const Outcome o =
      bench.Run({"/INFO"}, {}, {"--screen", screen.string(), "--screen-image", picture.string()});
  EXPECT_EQ(o.status, 8) << o.err;
  EXPECT_EQ(test::PictureDiffersFromScreen(picture, screen), "");
}

}  // namespace
}  // namespace scenario
