// The default board's flash: the module area and the NV-defaults area a
// BIOS carries, among filler that stands for code.

#include "vpc/default_flash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/options.h"
#include "formats/module_area.h"
#include "modules/module_chain.h"
#include "unit/flash/flash_rig.h"

namespace {

TEST(DefaultFlash, TheUtilityListsItsModules) {
  flashtest::FlashRig rig;
  ASSERT_TRUE(rig.ready);
  // The option flags have to be in place before the call, since the listing is made by code that
  // reads the run it is handed.
  rig.run().OptionFlags = opt::Info;
  EXPECT_EQ(rig.Call([](::Run& run) { ShowInstalledModules(run); }), std::nullopt);
  // The output is compared as one string, so row order, column blanks and the trailing blank of
  // each row all count. Every row starts with its newline, and none follows the last.
  EXPECT_EQ(rig.Out(),
            "\nInstalled modules:"
            "\nClassCode SubClass DeviceID CompAlgo Version  MAS-data Max Length"
            "\n---------|--------|--------|--------|--------|--------|------------"
            "\n  0x5200 |  0x01  |  0x00  |  0x01  |  4.0   |  0x00  | 61440 Bytes "
            "\n  0x5200 |  0x05  |  0x71  |  0x01  |  2.3   |  0x05  | 32768 Bytes "
            "\n  0x4c00 |  0x02  |  0x10  |  0x02  |  1.1   |  0x00  |  8192 Bytes "
            "\n  0x4c00 |  0x03  |  0x20  |  0x00  |  3.0   |  0x03  |  4096 Bytes "
            "\n  0x5200 |  0x02  |  0x00  |  0x01  |  1.4   |  0x02  | 24576 Bytes ");
}

TEST(DefaultFlash, NvDefaultsLieBetweenTheirMarkers) {
  const vpc::Board board = vpc::Board::FromConfig({});
  const auto& f = board.flash;
  const auto open = std::search(f.begin(), f.end(), kNvDefaultsStart, kNvDefaultsStart + 4);
  const auto close = std::search(f.begin(), f.end(), kNvDefaultsEnd, kNvDefaultsEnd + 4);
  ASSERT_NE(open, f.end());
  // The distance to the end is measured from the first byte of the start marker, not from the data
  // behind it.
  EXPECT_EQ(static_cast<uint32_t>(f.end() - open), vpc::kNvDefaultsFromEnd);
  // The length leaves the start marker out, so its four bytes are added to reach the end marker.
  EXPECT_EQ(close - open, 4 + static_cast<long>(vpc::kNvDefaultsLength));
}

// Outside the areas the content is the filler, with the label of each 4 KB.
TEST(DefaultFlash, ASmallFlashHasNoAreas) {
  vpc::BoardConfig config;
  // Two 64 KB sectors make a flash of 0x20000 bytes.
  config.sectors = {0x10000, 0x10000};
  const vpc::Board board = vpc::Board::FromConfig(config);
  const auto& f = board.flash;
  const uint8_t* signature = reinterpret_cast<const uint8_t*>(kBcpsysSignature);
  EXPECT_EQ(std::search(f.begin(), f.end(), signature, signature + 6), f.end());
  EXPECT_EQ(std::search(f.begin(), f.end(), kNvDefaultsStart, kNvDefaultsStart + 4), f.end());
  // 0x11000 is 4 KB into the second sector, hence sector 01; the label is 42 characters long.
  EXPECT_EQ(std::string(f.begin() + 0x11000, f.begin() + 0x11000 + 42),
            "VPC BIOS FLASH sector 01 offset 0x00011000");
}

}  // namespace
