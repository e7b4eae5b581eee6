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
#include "support/disk_limit.h"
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
        // vpc writes nothing but the board's own files into the board
        // folder, and those only as the board: never through an option.
        Case{"ScreenOnFlashBin",
             [](const Bench&) {},
             {"--screen", "BOARD/flash.bin"},
             "--screen BOARD/flash.bin: inside the board folder BOARD, which holds the board's "
             "files only"},
        Case{
            "ScreenThroughALinkIntoTheBoard",
            [](const Bench& b) { fs::create_symlink(b.board_dir() / "flash.bin", b.root() / "s"); },
            {"--screen", "ROOT/s"},
            "--screen ROOT/s: inside the board folder BOARD, which holds the board's files only"},
        Case{"ScreenImageInTheBoard",
             [](const Bench&) {},
             {"--screen-image", "BOARD/screen.png"},
             "--screen-image BOARD/screen.png: inside the board folder BOARD, which holds the "
             "board's files only"},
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

// Nor does DOS reach a board file through a link on drive C: the archive
// is refused as a real DOS refuses a file it may not write.
TEST(BoardFiles, DosWritesNothingIntoTheBoardFolder) {
  Bench bench;
  const BoardFiles before = bench.Files();
  fs::create_symlink(bench.board_dir() / "flash.bin", bench.dos_dir() / "FLASH.OMF");
  // The vpc binary itself: the scenarios' comparison of both forms would
  // copy the link as the file it points to.
  const test::ProcessResult r = test::RunProcess(
      VPC_BINARY, {"--board", bench.board_dir().string(), "ROMSMITH.EXE", "/ARCHIVE", "FLASH.OMF"},
      bench.dos_dir().string(), "y\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "FLASH.OMF: Permission denied\n");
  EXPECT_TRUE(bench.Files() == before);
}

// A diskette change writes no more into the board folder than DOS does: a
// name on drive C: that leads there stops the program, the board untouched.
TEST(BoardFiles, ADisketteChangeWritesNothingIntoTheBoardFolder) {
  vpc::BoardConfig config;
  config.diskette_change = vpc::DisketteChange{1, "FLASH.OMF", "OTHER.OMF"};
  Bench bench(config);
  const BoardFiles before = bench.Files();
  fs::create_symlink(bench.board_dir() / "flash.bin", bench.dos_dir() / "FLASH.OMF");
  bench.WriteDos("OTHER.OMF", Bytes(0x200, 0x5A));
  const test::ProcessResult r = test::RunProcess(
      VPC_BINARY, {"--board", bench.board_dir().string(), "ROMSMITH.EXE", "FLASH.OMF"},
      bench.dos_dir().string());
  EXPECT_EQ(r.status, 250) << r.out << r.err;
  EXPECT_EQ(r.err,
            "vpc: the virtual PC stopped the program: diskette_change: FLASH.OMF is a file "
            "that DOS may not write (one of the board folder)\n");
  EXPECT_TRUE(bench.Files() == before);
}

// A full disk is a short write, as DOS reports it: the utility says so in its
// own words, and nothing of the board moves.
TEST(BoardFiles, AFullDiskIsReportedAsOne) {
  Bench bench;
  const BoardFiles before = bench.Files();
  // In the scenario's form, but without the comparison of both forms, whose
  // copy of the bench the full disk would stop.
  const auto command = MakeVpcCommand(bench.dos_dir(), {"--board", bench.board_dir().string()},
                                      "ROMSMITH.EXE", {"/ARCHIVE", "SAVED.OMF"});
  const std::vector<std::string> args(command->argv.begin() + 1, command->argv.end());
  test::ProcessResult r;
  {
    const test::DiskLimit full(600 * 1024);
    r = test::RunProcess(VPC_BINARY, args, bench.dos_dir().string());
  }
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "SAVED.OMF: No space left on device\n");
  EXPECT_TRUE(bench.Files() == before);
}

}  // namespace
}  // namespace scenario
