// The utility's requests to the BIOS Service API, answered by the board.
#include "bapi/api.h"

#include <gtest/gtest.h>

#include "lib/omf.h"
#include "unit/bapi/api_rig.h"

namespace {

using bapitest::ApiRig;
using vpc::BoardConfig;

// The flash here is 8 * 0x10000 = 0x80000 bytes, and the size answered is 0x71 (113) more: 112
// header bytes before the content and one byte after it. QueryService returns 0 when the service
// is there.
TEST(Api, QueryServiceAndSizes) {
  BoardConfig config;
  config.sectors = std::vector<uint32_t>(8, 0x10000);
  config.api_sector_mask = false;
  ApiRig rig(config);
  ::Run& run = rig.run();
  EXPECT_EQ(QueryServiceSize(run, kTagReadFlash), 0x80071u);
  EXPECT_EQ(QueryServiceSize(run, kTagProgramSector), 0x80071u);
  // A service the board lacks gives no stale size from the answer before.
  EXPECT_EQ(QueryServiceSize(run, kTagSectorMask), 0u);
  EXPECT_EQ(QueryService(run, kTagNvram), 0);
  EXPECT_NE(QueryService(run, kTagSectorMask), 0);
  EXPECT_EQ(rig.mem().Read16(rig.ctl()), 0x0400);
}

TEST(Api, ReadInstalledBiosFillsWorkArea7M) {
  BoardConfig config;
  config.bios_release = 0x41160A00;
  ApiRig rig(config);
  ::Run& run = rig.run();
  run.ImageSize = QueryServiceSize(run, kTagReadFlash);
  ASSERT_FALSE(rig.tm.Call([](::Run& r) { ReadInstalledBios(r, kImageLimitReading); }).has_value());
  const auto image = rig.Bytes(run.WorkArea7M, run.ImageSize);
  const omf::Header h = omf::DecodeHeader(image);
  EXPECT_EQ(h.FileSize, run.ImageSize);
  EXPECT_EQ(h.IdText.substr(0, 8), "41160A00");
  EXPECT_EQ(omf::ByteSum(image), 0);
  const auto& flash = rig.tm.board().flash;
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.begin() + 112));
}

TEST(Api, ReadInstalledBiosFailureEndsTheRun) {
  for (bool read_fails : {true, false}) {
    BoardConfig config;
    config.flash_read_fails = read_fails;
    ApiRig rig(config);
    ::Run& run = rig.run();
    // Without the failing board, a size too small for the flash fails too.
    run.ImageSize = QueryServiceSize(run, kTagReadFlash) - (read_fails ? 0 : 1);
    auto ending = rig.tm.Call([](::Run& r) { ReadInstalledBios(r, kImageLimitReading); });
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->kind, vpc::EndingKind::kExit);
    EXPECT_EQ(ending->code, 1);
    EXPECT_EQ(rig.tm.out(), "\nError: cannot create archive file, FLASH protected.\n");
  }
}

// The sectors start at 0, 0x4000, 0x6000 and 0x8000. The range 0x5000 to 0x6FFF touches sectors 1
// and 2, so the mask is 0x2 | 0x4 = 0x6. A mask of 0 stands for a refused range as well as for a
// board without the service.
TEST(Api, GetSectorMask) {
  BoardConfig config;
  config.sectors = {0x4000, 0x2000, 0x2000, 0x8000};
  ApiRig rig(config);
  EXPECT_EQ(GetSectorMask(rig.run(), 0x5000, 0x2000), 0x6);
  EXPECT_EQ(GetSectorMask(rig.run(), 0xF000, 0x2000), 0);  // beyond the flash

  config.api_sector_mask = false;
  ApiRig bare(config);
  EXPECT_EQ(GetSectorMask(bare.run(), 0x5000, 0x2000), 0);
}

TEST(Api, BiosApiServicePrintsTheNvramErrorText) {
  struct Case {
    uint8_t code;
    const char* text;
  };
  const Case cases[] = {
      {1, "\nNvram ENUM not found."},         {2, "\nNvram Token not found."},
      {3, "\nIllegal Nvram Token."},          {4, "\nMedia number not available."},
      {5, "\nPhysical buffer to small."},     {6, "\nIncorrect OMF file Header."},
      {7, "\nIncomplete NV-Data Structure."}, {9, "\nUNSPECIFIED ERROR."},
  };
  for (const Case& c : cases) {
    BoardConfig config;
    config.nvram_error = c.code;
    ApiRig rig(config);
    ::Run& run = rig.run();
    // The presence query is no NVRAM request: no text.
    EXPECT_EQ(QueryService(run, kTagNvram), 0);
    // The request is laid out again after the query, which used the same control block. The token
    // word 0x00FF goes in where the status comes back, so it must be written before each call.
    PhysWriteDword(run, run.WorkArea2M + ctl::Tag, kTagNvram);
    PhysWriteDword(run, run.WorkArea2M + ctl::Param, 8);
    PhysWriteWord(run, run.WorkArea2M + ctl::Status, 0x00FF);
    PhysWriteWord(run, run.WorkArea4M, 8);
    EXPECT_NE(BiosApiService(run), 0);
    EXPECT_EQ(rig.tm.out(), c.text);
  }
}

// The NVRAM fault is set as well, so a text chosen without looking at the request's tag would show
// up in the output.
TEST(Api, BiosApiServiceIsSilentForOtherFailures) {
  BoardConfig config;
  config.oem_data_fails = true;
  config.nvram_error = 5;
  ApiRig rig(config);
  ::Run& run = rig.run();
  PhysWriteDword(run, run.WorkArea2M + ctl::Tag, kTagOemData);
  PhysWriteDword(run, run.WorkArea2M + ctl::Param, 1);
  EXPECT_NE(BiosApiService(run), 0);
  EXPECT_EQ(rig.tm.out(), "");
}

}  // namespace
