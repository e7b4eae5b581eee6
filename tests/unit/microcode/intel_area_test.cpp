// The Intel update walks over a file and over the area: where an update
// ends, which first update makes a file valid, and that a broken update
// ends every walk instead of sending it astray; the listing for /INFO.

#include "microcode/intel_area.h"

#include <gtest/gtest.h>

#include "formats/microcode.h"
#include "lib/microcode.h"
#include "microcode/intel_update.h"
#include "microcode/patch_area.h"
#include "unit/microcode/microcode_rig.h"

namespace mctest {
namespace {

Bytes Update(uint32_t signature, uint32_t revision) {
  omf::IntelUpdate u;
  u.Signature = signature;
  u.Revision = revision;
  return omf::BuildIntelUpdate(u);
}

// An update with data size and total size as given (at least 2048 bytes of
// it), its dwords summing to zero.
Bytes Broken(uint32_t data_size, uint32_t total_size) {
  Bytes u = Update(0x683, 0x20);
  if (total_size > u.size() && total_size <= 0x20000) u.resize(total_size, 0);
  StoreLe32(&u[ucode::DataSize], data_size);
  StoreLe32(&u[ucode::TotalSize], total_size);
  StoreLe32(&u[ucode::Checksum], 0);
  uint32_t sum = 0;
  for (size_t i = 0; i < u.size(); i += 4) sum += LoadLe32(&u[i]);
  StoreLe32(&u[ucode::Checksum], 0u - sum);
  return u;
}

struct SizeCase {
  const char* name;
  Bytes update;
  uint32_t room;
  UpdatePlace place;
  uint32_t size;  // what the walk takes; 0 ends it
  int check;      // CheckIntelUpdate, for a file
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class IntelWalk : public ::testing::TestWithParam<SizeCase> {};

TEST_P(IntelWalk, TakesAnUpdateOnlyWhenItEndsInsideWhatWasLoaded) {
  const SizeCase& c = GetParam();
  Rig rig(vpc::Board::FromConfig({}));
  ASSERT_TRUE(rig.ready);
  const uint32_t at = rig.run().WorkArea13M;
  rig.tm.Put(at, c.update);
  uint32_t size = 0;
  int check = -1;
  ASSERT_FALSE(rig.Call([&](::Run& run) {
    size = IntelUpdateSize(run, at, c.room, c.place);
    check = CheckIntelUpdate(run, at, c.room);
  }));
  EXPECT_EQ(size, c.size);
  EXPECT_EQ(check, c.check);
}

Bytes WithField(Bytes u, uint32_t at, uint32_t value) {
  StoreLe32(&u[at], value);
  return u;
}

INSTANTIATE_TEST_SUITE_P(
    Microcode, IntelWalk,
    ::testing::Values(
        SizeCase{"FixedLayout", Update(0x683, 1), 2048, UpdatePlace::kFile, 2048, 0},
        SizeCase{"AnySize", Broken(3024, 3072), 4096, UpdatePlace::kFile, 3072, 0},
        SizeCase{"TotalSizeZero", Broken(1000, 0), 2048, UpdatePlace::kFile, 0, 1},
        SizeCase{"NotWholeDwords", Broken(1000, 1050), 2048, UpdatePlace::kFile, 0, 1},
        SizeCase{"ShorterThanHeaderAndData", Broken(2000, 1024), 2048, UpdatePlace::kFile, 0, 1},
        SizeCase{"PastTheEnd", Broken(3024, 3072), 2048, UpdatePlace::kFile, 0, 1},
        SizeCase{"HugeTotal", Broken(1000, 0xFFFFFFF0u), 2048, UpdatePlace::kFile, 0, 1},
        SizeCase{"HeaderPastTheEnd", Update(0x683, 1), 40, UpdatePlace::kFile, 0, 1},
        SizeCase{"BadSum", WithField(Update(0x683, 1), ucode::Checksum, 1), 2048,
                 UpdatePlace::kFile, 2048, 1},
        SizeCase{"HeaderVersion2", WithField(Update(0x683, 1), ucode::HeaderVersion, 2), 2048,
                 UpdatePlace::kFile, 2048, 1},
        SizeCase{"DataSizeTooLarge", Broken(0x10000, 0x10400), 0x10400, UpdatePlace::kFile, 0x10400,
                 1},
        // An erased slot walks as 2048 bytes in the flash, and ends a file.
        SizeCase{"ErasedInTheFlash", Bytes(2048, 0xFF), 2048, UpdatePlace::kFlash, 2048, 1},
        SizeCase{"ErasedInAFile", Bytes(2048, 0xFF), 2048, UpdatePlace::kFile, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

Bytes Area(const std::vector<Bytes>& updates, uint16_t size = 0x2000) {
  return omf::BuildIntelUpdateArea(kSlotFormat, size, updates);
}

// A broken update in the file ends its walk: the updates before it count.
TEST(IntelRebuild, ABrokenUpdateEndsTheFileWalk) {
  vpc::BoardConfig config;
  config.mp_processors = std::vector<uint32_t>{0x683};
  Rig rig(BoardWithArea(config, Area({Update(0x683, 0x10)})));
  ASSERT_TRUE(rig.ready);
  rig.File("P6_INTEL.BIN", omf::Concatenate(std::vector<Bytes>{Update(0x683, 0x11), Broken(1000, 0),
                                                               Update(0x683, 0x12)}));
  ASSERT_FALSE(rig.Call([](::Run& run) { UpdateIntelPatchArea(run); })) << rig.Out();
  const uint32_t at = *vpc::DefaultPatchAreaOffset(config);
  const Bytes want = Area({Update(0x683, 0x11)});
  EXPECT_EQ(Bytes(rig.Flash().begin() + at, rig.Flash().begin() + at + want.size()), want);
}

// ... and in the area: what lies behind it is neither matched, kept nor
// listed.
TEST(IntelRebuild, ABrokenUpdateEndsTheAreaWalks) {
  vpc::BoardConfig config;
  config.mp_processors = std::vector<uint32_t>{0x683};
  const Bytes area = Area({Update(0x686, 0x01), Broken(1000, 2), Update(0x683, 0x10)});
  Rig rig(BoardWithArea(config, area));
  ASSERT_TRUE(rig.ready);
  ASSERT_FALSE(rig.Call([](::Run& run) { ListIntelPatches(run); }));
  EXPECT_EQ(rig.Out(),
            "Installed Microcode Patches (total size 0x2000): \n  0x0686  (size: 0x0800)      \n");

  rig.File("P6_INTEL.BIN", Update(0x683, 0x0F));
  ASSERT_FALSE(rig.Call([](::Run& run) { UpdateIntelPatchArea(run); })) << rig.Out();
  const uint32_t at = *vpc::DefaultPatchAreaOffset(config);
  const Bytes want = Area({Update(0x683, 0x0F), Update(0x686, 0x01)});
  EXPECT_EQ(Bytes(rig.Flash().begin() + at, rig.Flash().begin() + at + want.size()), want);
}

TEST(IntelRebuild, AListedFileThatCannotBeOpenedIsSkipped) {
  Rig rig(BoardWithArea({}, Area({Update(0x683, 0x10)})));
  ASSERT_TRUE(rig.ready);
  rig.File("P6_INTEL.BIN", Update(0x683, 0x11));
  ASSERT_FALSE(rig.Call([](::Run& run) {
    // Every DOS handle in use: the file is listed but does not open.
    while (run.M.DosOpen("P6_INTEL.BIN", machine::OpenMode::kReadOnly) >= 0) {
    }
    UpdateIntelPatchArea(run);
  }));
  EXPECT_TRUE(rig.Out().ends_with("done.\n\nBIOS Microcode area not changed!\n")) << rig.Out();
  EXPECT_EQ(rig.tm.err(), "P6_INTEL.BIN: Too many open files\n");
  EXPECT_TRUE(rig.Sectors().empty());
}

TEST(IntelRebuild, AFileTooLargeForItsWorkAreaIsRefused) {
  Rig rig(vpc::Board::FromConfig({}));
  ASSERT_TRUE(rig.ready);
  rig.File("P6_INTEL.BIN", Bytes(0x100000 + 1, 0));
  const auto ending = rig.Call([](::Run& run) { UpdateIntelPatchArea(run); });
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->code, 1);
  EXPECT_TRUE(rig.Out().ends_with(" file is too large.\n")) << rig.Out().substr(0, 200);
  EXPECT_EQ(rig.tm.Get(rig.run().WorkArea14M, 4), Bytes(4, 0));
}

TEST(IntelList, ShowsUpdatesAndExtendedSignaturesButNoErasedSlot) {
  omf::IntelUpdate extended;
  extended.Signature = 0x6A0;
  extended.Extended = {{0x6A1, 0x02}, {0x6A4, 0x10}};
  const Bytes area = omf::BuildIntelUpdateArea(
      kFreeFormat, 0x2000,
      std::vector<Bytes>{Bytes(2048, 0xFF), omf::BuildIntelUpdate(omf::SizedUpdate(extended, 1024)),
                         Update(0x683, 0x10)});
  Rig rig(BoardWithArea({}, area));
  ASSERT_TRUE(rig.ready);
  ASSERT_FALSE(rig.Call([](::Run& run) { ListIntelPatches(run); }));
  EXPECT_EQ(rig.Out(),
            "Installed Microcode Patches (total size 0x2000): \n"
            "  0x06a0  (size: 0x0400)      \n"
            "  0x06a1  (extended signature)    \n"
            "  0x06a4  (extended signature)    \n"
            "  0x0683  (size: 0x0800)      \n");
}

// An area whose S would reach past the image is no area: its rebuild would
// write beyond the image.
TEST(IntelArea, AnAreaReachingPastTheImageIsNoArea) {
  vpc::BoardConfig config;
  Bytes area = Area({Update(0x683, 0x10)}, 0x800);
  StoreLe16(&area[patcharea::Size], 0xFFF0);
  Rig rig(BoardWithArea(config, area, config.FlashSize() - 0x1000));
  ASSERT_TRUE(rig.ready);
  uint32_t found = 1;
  ASSERT_FALSE(rig.Call([&](::Run& run) { found = FindIntelArea(run, run.WorkArea7M); }));
  EXPECT_EQ(found, 0u);
}

}  // namespace
}  // namespace mctest
