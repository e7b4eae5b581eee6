// Saving the OEM data area before programming and writing it back after.

#include "flash/oem_data.h"

#include <gtest/gtest.h>

#include <string>

#include "core/options.h"
#include "unit/flash/flash_rig.h"

namespace flashtest {
namespace {

// An empty result means that the run goes on, which the tests expect even when the service is
// missing or fails.
std::optional<vpc::Ending> SaveRestore(FlashRig& rig, uint16_t mode) {
  return rig.Call([mode](::Run& run) { SaveRestoreOemData(run, mode); });
}

TEST(SaveRestoreOemData, SavesToTheFixedBufferAndWritesItBack) {
  FlashRig rig;
  ASSERT_TRUE(rig.ready);
  // A copy, since the test overwrites the board's area before it asks for the restore.
  const Bytes oem = rig.board().oem;

  EXPECT_EQ(SaveRestore(rig, kOemSave), std::nullopt);
  EXPECT_EQ(rig.Get(kOemSaveBuffer, oem.size()), oem);
  // Programming may have wiped the area; the restore brings it back.
  std::fill(rig.board().oem.begin(), rig.board().oem.end(), 0xFF);
  EXPECT_EQ(SaveRestore(rig, kOemRestore), std::nullopt);

  EXPECT_EQ(rig.Out(), "Save OEM Data Area.\nRestore OEM Data Area.\n");
  EXPECT_EQ(rig.board().oem, oem);
  EXPECT_EQ(rig.Events("oem-save").size(), 1u);
  EXPECT_EQ(rig.Events("oem-restore").size(), 1u);
}

TEST(SaveRestoreOemData, BufferDoesNotMoveWithTheWorkBase) {
  FlashRig rig;
  // Moves the work areas to 16 MB and places them again. The save must still land at
  // kOemSaveBuffer.
  rig.run().WorkBase = 0x1000000;
  PlaceWorkAreas(rig.run());
  EXPECT_EQ(SaveRestore(rig, kOemSave), std::nullopt);
  EXPECT_EQ(rig.Get(kOemSaveBuffer, rig.board().oem.size()), rig.board().oem);
}

TEST(SaveRestoreOemData, OnlyPlainBiosImagesWithoutNoModCarryTheArea) {
  for (uint8_t type : {1, 2, 3, 4, 5, 0xD}) {
    FlashRig rig;
    // The image kind is in the low four bits. The added 0x20, as in 0x25 for type 5, shows that
    // the upper bits do not hide it.
    rig.run().UpdateHeader[hdr::ImageKind] = static_cast<uint8_t>(0x20 | type);
    EXPECT_EQ(SaveRestore(rig, kOemSave), std::nullopt);
    EXPECT_EQ(rig.Out(), "") << "type " << int{type};
    EXPECT_TRUE(rig.Events("oem-save").empty());
  }
  FlashRig rig;
  // The header stays as the set-up left it, the state in which the first test does save, so the
  // option alone stops the save here.
  rig.run().OptionFlags = opt::NoMod;
  EXPECT_EQ(SaveRestore(rig, kOemSave), std::nullopt);
  EXPECT_EQ(rig.Out(), "");
  EXPECT_TRUE(rig.Events("oem-save").empty());
}

TEST(SaveRestoreOemData, NoRestoreWithoutASave) {
  // Whatever lies in the save buffer must not reach the flash.
  FlashRig rig;
  const Bytes oem = rig.board().oem;
  // The filler differs from the saved area, so a restore that wrongly went ahead would change the
  // board's data and be seen.
  rig.Put(kOemSaveBuffer, Bytes(oem.size(), 0xEE));
  EXPECT_EQ(SaveRestore(rig, kOemRestore), std::nullopt);
  EXPECT_EQ(rig.board().oem, oem);
  EXPECT_TRUE(rig.Events("oem-restore").empty());
}

TEST(SaveRestoreOemData, MissingServiceIsReportedAndTheUpdateGoesOn) {
  vpc::BoardConfig config;
  config.api_oem_data = false;
  FlashRig rig(config);
  EXPECT_EQ(SaveRestore(rig, kOemSave), std::nullopt);
  EXPECT_EQ(SaveRestore(rig, kOemRestore), std::nullopt);
  // Two calls give one message: the save reports the missing service, and the restore stays silent
  // because nothing was saved.
  EXPECT_EQ(rig.Out(), "ERROR:  OEM Data Area. Continue");
}

TEST(SaveRestoreOemData, FailingServiceIsReportedAndNothingIsWrittenBack) {
  vpc::BoardConfig config;
  config.oem_data_fails = true;
  FlashRig rig(config);
  const Bytes oem = rig.board().oem;
  EXPECT_EQ(SaveRestore(rig, kOemSave), std::nullopt);
  EXPECT_EQ(SaveRestore(rig, kOemRestore), std::nullopt);
  // A service that is there but fails gives this line, without the "Continue" that follows when it
  // is missing.
  EXPECT_NE(rig.Out().find("ERROR:  OEM Data Area.\n"), std::string::npos) << rig.Out();
  // The failed save left nothing valid to restore, so the area must be the same after both calls.
  EXPECT_EQ(rig.board().oem, oem);
}

}  // namespace
}  // namespace flashtest
