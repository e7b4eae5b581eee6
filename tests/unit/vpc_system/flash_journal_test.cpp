// flash.bin is programmed a sector at a time through its journal: a crash
// at any step leaves every finished sector written and none torn.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_machine.h"
#include "vpc/board.h"

namespace {

namespace fs = std::filesystem;
using vpc::FlashWriteStep;

ino_t Inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A saved board of four 64 KB sectors and the content each sector gets.
struct Folder {
  Folder() {
    vpc::BoardConfig c;
    c.sectors = {0x10000, 0x10000, 0x10000, 0x10000};
    vpc::Board b = vpc::Board::FromConfig(c);
    std::string error;
    EXPECT_TRUE(vpc::SaveBoardFolder(tmp.str(), b, error)) << error;
    before = b.flash;
    after = before;
    for (size_t i = 0; i < after.size(); ++i) after[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  std::vector<uint8_t> Sector(const std::vector<uint8_t>& from, int s) const {
    return {from.begin() + s * 0x10000, from.begin() + (s + 1) * 0x10000};
  }
  // `after` in sectors 0 to n - 1, `before` in the rest.
  std::vector<uint8_t> Programmed(int n) const {
    std::vector<uint8_t> v = before;
    std::copy(after.begin(), after.begin() + n * 0x10000, v.begin());
    return v;
  }
  bool Write(int s, std::string& error, const vpc::FlashCrashHook& stop_at = {}) const {
    return vpc::WriteFlashSector(tmp.str(), Programmed(s + 1), static_cast<uint32_t>(s) * 0x10000,
                                 0x10000, error, stop_at);
  }
  test::TempDir tmp;
  std::vector<uint8_t> before, after;
};

TEST(FlashJournal, ASectorIsWrittenInPlaceAndLeavesNoJournal) {
  Folder f;
  const ino_t inode = Inode(f.tmp.path() / "flash.bin");
  std::string error;
  for (int s = 0; s < 2; ++s) ASSERT_TRUE(f.Write(s, error)) << error;
  EXPECT_EQ(Inode(f.tmp.path() / "flash.bin"), inode);  // not replaced by a new file
  EXPECT_EQ(f.tmp.Read("flash.bin"), f.Programmed(2));
  EXPECT_FALSE(fs::exists(f.tmp.path() / vpc::kFlashJournal));
}

// A run's writer keeps one journal file for all its sectors, holding the
// last sector written, and removes it when it is done.
TEST(FlashJournal, AWriterKeepsItsJournalBetweenSectorsAndRemovesItAtTheEnd) {
  Folder f;
  std::string error;
  {
    vpc::FlashSectorWriter writer(f.tmp.str());
    ASSERT_TRUE(writer.Write(f.Programmed(1), 0, 0x10000, error)) << error;
    const ino_t journal = Inode(f.tmp.path() / vpc::kFlashJournal);
    ASSERT_NE(journal, 0u);
    for (int s = 1; s < 4; ++s)
      ASSERT_TRUE(
          writer.Write(f.Programmed(s + 1), static_cast<uint32_t>(s) * 0x10000, 0x10000, error))
          << error;
    EXPECT_EQ(Inode(f.tmp.path() / vpc::kFlashJournal), journal);
    const auto entry = vpc::DecodeFlashJournal(f.tmp.Read(vpc::kFlashJournal));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->offset, 0x30000u);
    EXPECT_EQ(entry->bytes, f.Sector(f.after, 3));
  }
  EXPECT_FALSE(fs::exists(f.tmp.path() / vpc::kFlashJournal));
  EXPECT_EQ(f.tmp.Read("flash.bin"), f.Programmed(4));
}

struct CrashCase {
  const char* name;
  FlashWriteStep step;
  bool sector_new;  // what the next load finds in the sector being written
};

class FlashJournalCrash : public testing::TestWithParam<CrashCase> {};

TEST_P(FlashJournalCrash, TheNextLoadFindsNoTornSector) {
  Folder f;
  std::string error;
  ASSERT_TRUE(f.Write(0, error)) << error;
  EXPECT_FALSE(f.Write(1, error, [](FlashWriteStep s) { return s == GetParam().step; }));

  const auto board = vpc::LoadBoardFolder(f.tmp.str(), error);
  ASSERT_TRUE(board) << error;
  EXPECT_EQ(board->flash, f.Programmed(GetParam().sector_new ? 2 : 1));
  EXPECT_EQ(f.tmp.Read("flash.bin"), board->flash);
  EXPECT_EQ(board->on_disk.flash, board->flash);
  EXPECT_FALSE(fs::exists(f.tmp.path() / vpc::kFlashJournal));
}

// The same crash on the second sector of a run, whose journal is the first
// sector's entry written over.
TEST_P(FlashJournalCrash, AfterASectorTheNextLoadFindsNoTornSector) {
  Folder f;
  std::string error;
  vpc::FlashSectorWriter writer(f.tmp.str());
  ASSERT_TRUE(writer.Write(f.Programmed(1), 0, 0x10000, error)) << error;
  EXPECT_FALSE(writer.Write(f.Programmed(2), 0x10000, 0x10000, error,
                            [](FlashWriteStep s) { return s == GetParam().step; }));
  writer.Close();  // a crash would not get here; the journal must stay all the same

  const auto board = vpc::LoadBoardFolder(f.tmp.str(), error);
  ASSERT_TRUE(board) << error;
  EXPECT_EQ(board->flash, f.Programmed(GetParam().sector_new ? 2 : 1));
  EXPECT_EQ(f.tmp.Read("flash.bin"), board->flash);
  EXPECT_FALSE(fs::exists(f.tmp.path() / vpc::kFlashJournal));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FlashJournalCrash,
    testing::Values(CrashCase{"JournalHalfWritten", FlashWriteStep::kJournalHalfWritten, false},
                    CrashCase{"JournalSynced", FlashWriteStep::kJournalSynced, true},
                    CrashCase{"SectorHalfWritten", FlashWriteStep::kSectorHalfWritten, true},
                    CrashCase{"SectorSynced", FlashWriteStep::kSectorSynced, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashJournal, AJournalThatDoesNotFitFlashBinIsRefusedAndKept) {
  Folder f;
  std::string error;
  EXPECT_FALSE(
      f.Write(3, error, [](FlashWriteStep s) { return s == FlashWriteStep::kJournalSynced; }));
  // board.json now describes a smaller flash, and flash.bin was cut to it.
  f.tmp.Write("board.json", std::string(R"({"sectors": ["0x10000", "0x10000"]})"));
  ASSERT_EQ(::truncate((f.tmp.path() / "flash.bin").c_str(), 0x20000), 0);
  const auto journal = f.tmp.Read(vpc::kFlashJournal);
  EXPECT_FALSE(vpc::LoadBoardFolder(f.tmp.str(), error));
  EXPECT_NE(error.find("flash.journal: an unfinished write of 65536 bytes at 0x30000"),
            std::string::npos)
      << error;
  EXPECT_EQ(f.tmp.Read(vpc::kFlashJournal), journal);
}

}  // namespace
