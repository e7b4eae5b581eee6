// Invalidating the CMOS configuration after a BIOS change.

#include "archive/cmos_update.h"

#include <gtest/gtest.h>

#include "unit/flash/flash_rig.h"

namespace flashtest {
namespace {

TEST(UpdateCmos, InvalidationBlanksTheStandardConfigurationOnly) {
  FlashRig rig;
  const Bytes before = rig.board().cmos;
  rig.run().CmosInvalidateRequest = kCmosInvalidate;
  EXPECT_EQ(rig.Call([](::Run& run) { UpdateCmos(run); }), std::nullopt);
  EXPECT_EQ(rig.Out(), "CMOS configuration invalidated.\n");
  for (int i = 0x0E; i < 128; ++i) {
    EXPECT_EQ(rig.board().cmos[i], i >= 0x10 && i <= 0x2F ? 0xFF : before[i]) << "index " << i;
  }
}

TEST(UpdateCmos, WritingAConfigurationFileIsNotPretended) {
  FlashRig rig;
  const Bytes before = rig.board().cmos;
  rig.Put(rig.run().WorkArea9M + kHeaderSize, Bytes(512, 0x10));
  EXPECT_EQ(rig.Call([](::Run& run) { UpdateCmos(run); }), std::nullopt);
  EXPECT_EQ(rig.Out(),
            "WARNING: The CMOS configuration update is not available in this version.\n");
  EXPECT_TRUE(std::equal(before.begin() + 0x0E, before.end(), rig.board().cmos.begin() + 0x0E));
}

}  // namespace
}  // namespace flashtest
