#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/test_machine.h"
#include "vpc/board.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file that is written under another name and renamed over the old one gets a new inode, while a
// file left alone keeps its own. Returns 0 when stat fails.
ino_t Inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every file of the folder with its content (only the name of anything
// that is no regular file: reading a FIFO would wait for a writer).
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  // A map sorts by name, so two snapshots compare equal whatever order the directory is listed in.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = e.is_regular_file() ? Slurp(e.path()) : "(special)";
  return files;
}

// Looks for a four-byte block tag, two letters followed by 0xC9 0x4D, at any offset. Writing the
// bound as i + 4 keeps it from wrapping below zero for fewer than four bytes.
bool HasTag(const std::vector<uint8_t>& bytes, char a, char b) {
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (bytes[i] == a && bytes[i + 1] == b && bytes[i + 2] == 0xC9 && bytes[i + 3] == 0x4D)
      return true;
  return false;
}

TEST(BoardFolder, MissingFolderBecomesTheDefaultBoard) {
  test::TempDir tmp;
  const fs::path dir = tmp.path() / "board";
  std::string error;
  auto board = vpc::LoadBoardFolder(dir.string(), error);
  ASSERT_TRUE(board) << error;
  EXPECT_EQ(board->config, vpc::BoardConfig{});
  // Made only by the save, whole.
  EXPECT_TRUE(board->folder_to_make);
  EXPECT_FALSE(fs::exists(dir));
  ASSERT_TRUE(vpc::SaveBoardFolder(dir.string(), *board, error)) << error;

  EXPECT_EQ(fs::file_size(dir / "flash.bin"), 0x100000u);
  EXPECT_EQ(fs::file_size(dir / "cmos.bin"), 128u);
  EXPECT_EQ(fs::file_size(dir / "nvram.bin"), board->config.nvram_size);
  EXPECT_EQ(fs::file_size(dir / "oem.bin"), board->config.oem_size);
  std::string reread_error;
  EXPECT_TRUE(vpc::ParseBoardConfig(Slurp(dir / "board.json"), reread_error)) << reread_error;

  // A configured CMOS: standard checksum of 0x10-0x2D at 0x2E (high first),
  // register 0x0E clear.
  const auto& cmos = board->cmos;
  unsigned sum = 0;
  for (int i = 0x10; i <= 0x2D; ++i) sum += cmos[i];
  EXPECT_EQ(cmos[0x2E], (sum >> 8) & 0xFF);
  EXPECT_EQ(cmos[0x2F], sum & 0xFF);
  EXPECT_EQ(cmos[0x0E], 0);
  // No ZI-Rava settings block unless asked for.
  EXPECT_FALSE(HasTag(board->flash, 'M', 'K'));
}

// The block starts at the configured offset, holds its own length at offset 4 and sums to 0 modulo
// 256 over that length. It is at least 105 bytes long, which is why an offset close to the end of
// the flash is refused by the parser.
TEST(BoardFolder, SettingsBlockOnRequestSumsToZero) {
  vpc::BoardConfig c;
  c.flash_zirava_settings = vpc::ZiRavaSettings{0x4000, 0x00};
  const vpc::Board b = vpc::Board::FromConfig(c);
  ASSERT_EQ(b.flash[0x4000], 'M');
  const uint8_t length = b.flash[0x4004];
  uint8_t sum = 0;
  for (int i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + b.flash[0x4000 + i]);
  EXPECT_EQ(sum, 0);
  EXPECT_GE(length, 6 + 99);
  EXPECT_EQ(b.flash[0x4006], 0x00);
}

// The sizes must come from this board.json and not from the defaults: two sectors of 0x10000 make
// a flash.bin of 0x20000.
TEST(BoardFolder, MissingDataFilesAreCreatedBesideBoardJson) {
  test::TempDir tmp;
  tmp.Write("board.json", std::string(R"({"sectors": ["0x10000", "0x10000"], "oem_size": 256})"));
  std::string error;
  const auto board = vpc::LoadBoardFolder(tmp.str(), error);
  ASSERT_TRUE(board) << error;
  EXPECT_EQ(fs::file_size(tmp.path() / "flash.bin"), 0x20000u);
  EXPECT_EQ(fs::file_size(tmp.path() / "oem.bin"), 256u);
  EXPECT_EQ(board->flash.size(), 0x20000u);
}

// One fault per folder. A null board_json means that no such file is written. That row gives
// flash.bin the default size, so the missing board.json is its only fault.
struct BrokenFolder {
  const char* what;
  const char* board_json;
  size_t flash_size;  // 0: no flash.bin
  const char* expect;
};

class BoardFolderRefuses : public testing::TestWithParam<BrokenFolder> {};

TEST_P(BoardFolderRefuses, AndLeavesItUntouched) {
  test::TempDir tmp;
  if (GetParam().board_json) tmp.Write("board.json", std::string(GetParam().board_json));
  if (GetParam().flash_size)
    tmp.Write("flash.bin", std::vector<uint8_t>(GetParam().flash_size, 0x5A));
  // An unrelated file means the folder is never empty. Only a folder that does not exist becomes a
  // new board; an existing one without board.json is refused.
  tmp.Write("notes.txt", std::string("mine"));
  const auto before = Snapshot(tmp.path());
  std::string error;
  EXPECT_FALSE(vpc::LoadBoardFolder(tmp.str(), error));
  EXPECT_NE(error.find(GetParam().expect), std::string::npos) << error;
  EXPECT_EQ(Snapshot(tmp.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoardFolderRefuses,
    testing::Values(BrokenFolder{"unknown knob", R"({"colour": "red"})", 0, "colour"},
                    BrokenFolder{"flash of the wrong size", "{}", 0x1000, "flash.bin"},
                    BrokenFolder{"no board.json", nullptr, 0x100000, "board.json"},
                    BrokenFolder{"bad vendor", R"({"cpu_vendor": "AMD"})", 0, "cpu_vendor"}));

// A read error must be a refusal, not an exception out of the loader.
TEST(BoardFolder, AFolderInPlaceOfADataFileIsRefused) {
  test::TempDir tmp;
  tmp.Write("board.json", std::string("{}"));
  fs::create_directory(tmp.path() / "cmos.bin");
  std::string error;
  EXPECT_FALSE(vpc::LoadBoardFolder(tmp.str(), error));
  EXPECT_NE(error.find("cmos.bin"), std::string::npos) << error;
  // Only board.json and the cmos.bin folder may be there: the loader must not have created the
  // other data files before it met the error.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
}

// Nothing that could block is opened: a FIFO or a device under the name of
// a board file is refused, and the folder stays as it was.
TEST(BoardFolder, SpecialFilesAreRefusedWithoutBeingOpened) {
  struct Case {
    const char* name;
    bool fifo;  // else a link to a character device
    const char* kind;
  };
  for (const Case& c :
       {Case{"board.json", true, "a FIFO"}, Case{"flash.bin", true, "a FIFO"},
        Case{"cmos.bin", false, "a character device"}, Case{"nvram.bin", true, "a FIFO"},
        Case{"oem.bin", true, "a FIFO"}, Case{"events.jsonl", true, "a FIFO"},
        Case{"flash.journal", false, "a character device"}}) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    vpc::Board board = vpc::Board::FromConfig({});
    std::string error;
    // Starts from a complete, loadable folder, so that the one file replaced below is the only
    // reason for a refusal.
    ASSERT_TRUE(vpc::SaveBoardFolder(tmp.str(), board, error)) << error;
    const fs::path path = tmp.path() / c.name;
    // Removing a name that does not exist is no error for fs::remove, so a file that the save did
    // not write needs no special case.
    fs::remove(path);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else {
      // The check has to follow the link and judge its target. Reading /dev/zero would never reach
      // an end, and opening a FIFO to read waits for a writer, so a loader that opened either
      // could hang here.
      fs::create_symlink("/dev/zero", path);
    }
    const auto before = Snapshot(tmp.path());
    EXPECT_FALSE(vpc::LoadBoardFolder(tmp.str(), error));
    EXPECT_EQ(error, path.string() + ": " + c.kind + ", not a regular file");
    EXPECT_EQ(Snapshot(tmp.path()), before);
  }
}

TEST(BoardFolder, AFileOfThatNameIsNeverOpenedForTheDurableWrite) {
  test::TempDir tmp;
  // x.bin.new is the name the durable write uses beside its target. Opening a FIFO there for
  // writing would wait for a reader, so the write must get past it and still succeed.
  ASSERT_EQ(::mkfifo((tmp.path() / "x.bin.new").c_str(), 0644), 0);
  std::string error;
  ASSERT_TRUE(vpc::WriteFileDurably((tmp.path() / "x.bin").string(), {7}, error)) << error;
  EXPECT_EQ(tmp.Read("x.bin"), std::vector<uint8_t>{7});
}

TEST(BoardFolder, SaveWritesOnlyWhatChangedAndAppendsEvents) {
  test::TempDir tmp;
  const fs::path dir = tmp.path() / "board";
  std::string error;
  auto board = vpc::LoadBoardFolder(dir.string(), error);
  ASSERT_TRUE(board) << error;
  ASSERT_TRUE(vpc::SaveBoardFolder(dir.string(), *board, error)) << error;
  const ino_t cmos_inode = Inode(dir / "cmos.bin");
  const ino_t flash_inode = Inode(dir / "flash.bin");
  const std::string json_before = Slurp(dir / "board.json");

  board->flash[0x1234] ^= 0xFF;
  board->events.Add("sector", 10, {{"number", 0}, {"status", 0}});
  ASSERT_TRUE(vpc::SaveBoardFolder(dir.string(), *board, error)) << error;

  EXPECT_EQ(Inode(dir / "cmos.bin"), cmos_inode);  // not rewritten
  EXPECT_NE(Inode(dir / "flash.bin"), flash_inode);
  EXPECT_EQ(Slurp(dir / "flash.bin")[0x1234], static_cast<char>(board->flash[0x1234]));
  EXPECT_EQ(Slurp(dir / "board.json"), json_before);
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();

  // A second save has nothing new to append.
  board->events.Add("exit", 20, {{"code", 0}});
  ASSERT_TRUE(vpc::SaveBoardFolder(dir.string(), *board, error)) << error;
  ASSERT_TRUE(vpc::SaveBoardFolder(dir.string(), *board, error)) << error;
  std::ifstream events(dir / "events.jsonl");
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(events, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["event"], "sector");
  EXPECT_EQ(lines[0]["t_us"], 10);
  EXPECT_EQ(lines[1]["event"], "exit");
}

// Saving a new release must change that one value and leave the user's text otherwise as it was:
// the knobs left out stay out instead of being written with their defaults.
TEST(BoardFolder, InstalledReleaseIsKeptInBoardJsonWithTheOtherKnobs) {
  test::TempDir tmp;
  tmp.Write("board.json", std::string(R"({"ram_mb": 32, "bios_release": "0x41160A00"})"));
  std::string error;
  auto board = vpc::LoadBoardFolder(tmp.str(), error);
  ASSERT_TRUE(board) << error;
  board->SetInstalledRelease(0x41170B00u);
  ASSERT_TRUE(vpc::SaveBoardFolder(tmp.str(), *board, error)) << error;

  const auto again = vpc::LoadBoardFolder(tmp.str(), error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->config.bios_release, 0x41170B00u);
  EXPECT_EQ(again->config.ram_mb, 32u);
  // ordered_json keeps the keys in file order; the plain json type sorts them by name and would
  // put bios_release first.
  const auto text = nlohmann::ordered_json::parse(Slurp(tmp.path() / "board.json"));
  EXPECT_EQ(text.size(), 2u);  // no knobs added
  EXPECT_EQ(text.begin().key(), "ram_mb");
}

TEST(BoardFolder, DurableWriteReplacesWholeFile) {
  test::TempDir tmp;
  const std::string path = (tmp.path() / "x.bin").string();
  std::string error;
  ASSERT_TRUE(vpc::WriteFileDurably(path, {1, 2, 3, 4}, error)) << error;
  // The second content is shorter on purpose: writing over the old bytes without truncating would
  // leave 2, 3, 4 behind the 9.
  ASSERT_TRUE(vpc::WriteFileDurably(path, {9}, error)) << error;
  EXPECT_EQ(tmp.Read("x.bin"), std::vector<uint8_t>{9});
  EXPECT_FALSE(fs::exists(path + ".new"));
  // The parent folder does not exist, so the write must return false and give a reason.
  EXPECT_FALSE(vpc::WriteFileDurably((tmp.path() / "no" / "x.bin").string(), {1}, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
