// omftool reads a board folder's board.json for the values the utility
// takes from the board: left-out knobs are vpc's defaults, and services the
// board does not offer leave the utility's values at 0.

#include "lib/board_folder.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_machine.h"
#include "vpc/board_config.h"

namespace {

struct FolderCase {
  const char* json;
  uint32_t system_id, release, limit;
  std::vector<uint32_t> sectors;
  uint32_t nvram_size;
};

TEST(OmftoolBoardFolder, TakesTheValuesTheUtilityReads) {
  const vpc::BoardConfig defaults;
  const FolderCase cases[] = {
      {"{}", *defaults.board_id & 0xFFF0FFFFu, *defaults.bios_release, 0, defaults.sectors,
       defaults.nvram_size},
      {R"({"board_id": "0x02B45678", "bios_release": 1092160000, "release_limit": "0x41170A00",
           "sectors": ["0x10000", 32768], "nvram_size": "0x1000"})",
       0x02B05678,
       1092160000,
       0x41170A00,
       {0x10000, 0x8000},
       0x1000},
      {R"({"board_id": null, "bios_release": null, "release_limit": "0x41170A00"})", 0, 0, 0,
       defaults.sectors, defaults.nvram_size},
      {R"({"recovery": "not_reported", "api_nvram": false})", 0, *defaults.bios_release, 0,
       defaults.sectors, 0},
      {R"({"int15_fails": true, "release_limit": "0x41170A00"})", 0, 0, 0, defaults.sectors,
       defaults.nvram_size},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.json);
    test::TempDir dir;
    dir.Write("board.json", std::string(c.json));
    const omf::Board b = omf::ReadBoardFolder(dir.str());
    EXPECT_EQ(b.system_id, c.system_id);
    EXPECT_EQ(b.release, c.release);
    EXPECT_EQ(b.release_limit, c.limit);
    EXPECT_EQ(b.sectors, c.sectors);
    EXPECT_EQ(b.nvram_size, c.nvram_size);
  }
}

TEST(OmftoolBoardFolder, NamesWhatItCannotRead) {
  test::TempDir dir;
  EXPECT_THROW(omf::ReadBoardFolder(dir.str()), omf::Error);
  for (const char* json : {"[1]", R"({"board_id": "twelve"})", R"({"sectors": []})",
                           R"({"sectors": ["0x10000", true]})"}) {
    SCOPED_TRACE(json);
    dir.Write("board.json", std::string(json));
    try {
      omf::ReadBoardFolder(dir.str());
      ADD_FAILURE() << "accepted";
    } catch (const omf::Error& e) {
      EXPECT_NE(std::string(e.what()).find("board.json"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
