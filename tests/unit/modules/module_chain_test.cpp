// The module chain of the installed image: the walk over its segments, the
// table of installed modules and the searches.

#include "modules/module_chain.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/options.h"
#include "unit/modules/module_rig.h"

namespace moduletest {
namespace {

// The offsets the walk visits in the installed image.
std::vector<uint32_t> Visits(FlashRig& rig) {
  // Stays empty when the image has no BCPSYS block, which is what the NoBcpsysBlock case of the
  // walk expects.
  std::vector<uint32_t> offsets;
  // FindBcpsysBlock must come first, as it fills the block that StartChainWalk starts from. After
  // each NextModule that succeeds, walk.offset names the header just delivered, so offsets are
  // collected in chain order.
  rig.Call([&](::Run& run) {
    uint8_t block[kBcpsysSize];
    if (FindBcpsysBlock(run, run.WorkArea7M, block) == 0) return;
    ChainWalk walk;
    StartChainWalk(run, walk, run.WorkArea7M, block);
    uint8_t header[kModuleHeaderSize];
    while (NextModule(run, walk, header)) offsets.push_back(walk.offset);
  });
  return offsets;
}

// Each module stands for one rule of the table. The L module with SubClass 0 and max_length_top 5
// is shown as SubClass 5 with its 128 bytes. The R module without a max_length shows its data
// length, 0x55 = 85. Its MAS block has length 0 and is therefore invalid, so MAS-data stays 0x00
// instead of 0x66. The D module is walked but not printed. The header of 26 bytes is still
// printed, with 0 bytes, and ends the chain before 0x20000.
TEST(ListModules, PrintsTheLAndRModulesInChainOrderAcrossSegments) {
  const Modules modules = {
      Module(0xE0000, "R", 1, {{"data", 0x100}, {"max_length", 0x1000}}),
      Module(0xA0000, "L", 0,
             {{"max_length_top", 5},
              {"device_id", 0x33},
              {"comp_algo", 0x12},
              {"version", "2.7"},
              {"data", 0x40},
              {"max_length", 0x80},
              {"mas", {{"data", 0x44}}}}),
      Module(0x30000, "R", 4, {{"data", 0x55}, {"mas", {{"length", 0}, {"data", 0x66}}}}),
      Module(0xF0000, "D", 4),
      Module(0x10000, "L", 2, {{"header_length", 26}}),
      Module(0x20000, "R", 3),
  };
  ModuleRig rig(Areas{Chain(modules)});
  ASSERT_TRUE(rig.ready);
  // Switches the table on; the count does not depend on it, as the next test shows.
  rig.run().OptionFlags = opt::Info;
  uint32_t count = 0;
  EXPECT_EQ(rig.Call([&](::Run& run) {
    // A failed ASSERT leaves only this lambda, not the test. The count then stays 0 and the check
    // on it below fails too.
    uint8_t block[kBcpsysSize];
    ASSERT_EQ(FindBcpsysBlock(run, run.WorkArea7M, block), 1);
    count = ListModules(run, run.WorkArea7M, block, run.Modules.Header);
  }),
            std::nullopt);

  EXPECT_EQ(rig.Out(),
            "\nInstalled modules:"
            "\nClassCode SubClass DeviceID CompAlgo Version  MAS-data Max Length"
            "\n---------|--------|--------|--------|--------|--------|------------"
            "\n  0x5200 |  0x01  |  0x00  |  0x00  |  1.0   |  0x00  |  4096 Bytes "
            "\n  0x4c00 |  0x05  |  0x33  |  0x12  |  2.7   |  0x44  |   128 Bytes "
            "\n  0x5200 |  0x04  |  0x00  |  0x00  |  1.0   |  0x00  |    85 Bytes "
            "\n  0x4c00 |  0x02  |  0x00  |  0x00  |  1.0   |  0x00  |     0 Bytes ");
  // Only the SubClass 4 module counts; the one behind the short header is
  // never reached.
  EXPECT_EQ(count, 1u);
  // The walk delivers more than the table prints: the D module at 0xF0000 is here, and so is the
  // short header at 0x10000, the last one before the chain breaks off.
  EXPECT_EQ(Visits(rig), (std::vector<uint32_t>{0xE0000, 0xA0000, 0x30000, 0xF0000, 0x10000}));
}

// The R module of SubClass 5 is counted although nothing is printed, so callers may use
// ListModules just for its count.
TEST(ListModules, WithoutInfoPrintsNothing) {
  ModuleRig rig(Areas{Chain({Module(0xE0000, "R", 5)})});
  ASSERT_TRUE(rig.ready);
  EXPECT_EQ(rig.Call([](::Run& run) {
    uint8_t block[kBcpsysSize];
    FindBcpsysBlock(run, run.WorkArea7M, block);
    EXPECT_EQ(ListModules(run, run.WorkArea7M, block, run.Modules.Header), 1u);
  }),
            std::nullopt);
  EXPECT_EQ(rig.Out(), "");
}

struct WalkCase {
  const char* name;
  Areas areas;
  // Image offsets in the order of the links, not of the addresses.
  std::vector<uint32_t> visits;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class Walk : public ::testing::TestWithParam<WalkCase> {};

// However the links point, the walk visits each header once and ends.
TEST_P(Walk, VisitsEachHeaderOnceAndEnds) {
  const WalkCase& c = GetParam();
  ModuleRig rig(c.areas);
  ASSERT_TRUE(rig.ready);
  EXPECT_EQ(Visits(rig), c.visits);
}

// Links the walk follows from a module, in the segment counted down from the
// top one: the top segment maps the end of the 4 GB space.
json LinkTo(uint32_t link, uint8_t segment) {
  // The link is an address in the mapped top segment, and the segment number moves it down by
  // whole segments. With 64 KB segments 0xFFFF0000 is a segment's start: segment 1 gives 0xE0000,
  // segment 4 gives 0xB0000.
  return {{"next_link", link}, {"next_segment", segment}};
}

// The first three cases close a loop at the first header, at the module itself and at the fourth
// of five; each must end without a second visit. In PastTheEnd the link 0x10 lies 0x10010 above
// 0xFFFF0000 after wrapping, which puts it at 0x100010, behind the 1 MB image. For the header
// cases, 0xFFFE5 + 27 is exactly 0x100000, while a link to 0xFFFE6 would need one byte more and is
// not followed.
INSTANTIATE_TEST_SUITE_P(
    Modules, Walk,
    ::testing::Values(
        WalkCase{"BackToTheFirst",
                 {Chain({Module(0xE0000, "R", 1), Module(0xD0000, "R", 2),
                         Module(0xC0000, "R", 3, LinkTo(0xFFFF0000, 1))})},
                 {0xE0000, 0xD0000, 0xC0000}},
        WalkCase{"ToItself", {Chain({Module(0xE0000, "R", 1, LinkTo(0xFFFF0000, 1))})}, {0xE0000}},
        WalkCase{"BackIntoTheMiddle",
                 {Chain({Module(0xE0000, "R", 1), Module(0xD0000, "R", 2), Module(0xC0000, "R", 3),
                         Module(0xB0000, "R", 4), Module(0xA0000, "R", 5, LinkTo(0xFFFF0000, 4))})},
                 {0xE0000, 0xD0000, 0xC0000, 0xB0000, 0xA0000}},
        WalkCase{"PastTheEnd", {Chain({Module(0xE0000, "R", 1, LinkTo(0x10, 0))})}, {0xE0000}},
        // A header of 27 bytes fits at 0xFFFE5, one byte higher it would not.
        WalkCase{"HeaderAtTheLastPlaceThatHoldsIt",
                 {Chain({Module(0xE0000, "R", 1), Module(0xFFFE5, "R", 2)})},
                 {0xE0000, 0xFFFE5}},
        WalkCase{"HeaderReachingPastTheEnd",
                 {Chain({Module(0xE0000, "R", 1, LinkTo(0xFFFFFFE6, 0))})},
                 {0xE0000}},
        WalkCase{"SegmentSizeZero", {Chain({Module(0xE0000, "R", 1)}, 0)}, {}},
        // Segments larger than the flash become the flash, one segment.
        WalkCase{"SegmentLargerThanTheFlash",
                 {Chain({Module(0x80000, "R", 1), Module(0x40000, "R", 2)}, 0x4000)},
                 {0x80000, 0x40000}},
        WalkCase{"NoBcpsysBlock", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NormalizeModuleHeader, ASectoredModuleEndsTheRun) {
  // The wanted R module of SubClass 5 comes first in the chain, yet the run still ends at the
  // second header: the search goes on behind an exact match. A nonzero max_length_top is an error
  // here because SubClass is 3; with SubClass 0 the listing test above accepts it.
  ModuleRig rig(
      Areas{Chain({Module(0xE0000, "R", 5), Module(0xD0000, "R", 3, {{"max_length_top", 1}})})});
  ASSERT_TRUE(rig.ready);
  const auto ending = rig.Call([](::Run& run) { FindInstalledModule(run, 'R', 5); });
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->code, 1);
  EXPECT_EQ(rig.Out(), "\nError: cannot handle sectored modules. Exit program!\n");
}

struct FindCase {
  const char* name;
  std::vector<std::pair<const char*, uint8_t>> installed;  // in chain order
  char class_letter;
  uint8_t sub_class;
  // Index into `installed`; nullopt stands for a result of -1.
  std::optional<size_t> found;  // which of the installed
};
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class FindInstalled : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindInstalled, MatchesClassAndSubClassOrFallsBackToTheOnlyMemberOfTheFamily) {
  const FindCase& c = GetParam();
  Modules modules;
  for (size_t i = 0; i < c.installed.size(); ++i) {
    // One module per 64 KB segment, going down: index 0 at 0xE0000, index 1 at 0xD0000. The offset
    // found thus tells which module was picked.
    const uint32_t offset = 0xE0000 - 0x10000 * static_cast<uint32_t>(i);
    // Device ID and compression differ from module to module, so an ID taken from the wrong header
    // would show.
    modules.push_back(
        Module(offset, c.installed[i].first, c.installed[i].second,
               {{"device_id", 0x70 + i}, {"comp_algo", 0x20 + i}, {"version", "3.9"}}));
  }
  ModuleRig rig(Areas{Chain(modules)});
  ASSERT_TRUE(rig.ready);
  int result = 0;
  EXPECT_EQ(
      rig.Call([&](::Run& run) { result = FindInstalledModule(run, c.class_letter, c.sub_class); }),
      std::nullopt);
  EXPECT_EQ(rig.Out(), "");
  if (!c.found) {
    EXPECT_EQ(result, -1);
    return;
  }
  const size_t i = *c.found;
  ASSERT_EQ(result, 0);
  const ModuleState& ms = rig.run().Modules;
  EXPECT_EQ(ms.InstalledOffset, 0xE0000 - 0x10000 * i);
  // For index 1 and SubClass 4 of class R this is 'R', 4, 0x71, 0x01, 0x39: the compression byte
  // 0x21 appears without its 0x20, and version "3.9" is packed into one byte.
  const uint8_t id[kModuleIdSize] = {static_cast<uint8_t>(c.installed[i].first[0]),
                                     c.installed[i].second, static_cast<uint8_t>(0x70 + i),
                                     static_cast<uint8_t>(i), 0x39};
  EXPECT_TRUE(std::equal(id, id + kModuleIdSize, ms.InstalledModuleId));
  // After a fallback the header kept is that of the module found, so SubClass reads 5 although 4
  // was asked for.
  EXPECT_EQ(ms.Header[modhdr::SubClass], c.installed[i].second);
}

// The fallback needs a module of SubClass 5 that is the only one of its class in the family, to
// which 4, 5 and 6 belong. R 1 and L 4 do not stand in its way, a second member R 6 does, and R 6
// alone is not taken. A request for SubClass 7 gets no fallback.
INSTANTIATE_TEST_SUITE_P(
    Modules, FindInstalled,
    ::testing::Values(
        FindCase{"Exact", {{"L", 4}, {"R", 4}}, 'R', 4, 1},
        FindCase{"FallbackToTheOnlyFamilyMember", {{"R", 1}, {"R", 5}, {"L", 4}}, 'R', 4, 1},
        FindCase{"NoFallbackWithTwoFamilyMembers", {{"R", 5}, {"R", 6}}, 'R', 4, std::nullopt},
        FindCase{"NoFallbackOutsideTheFamily", {{"R", 5}}, 'R', 7, std::nullopt},
        FindCase{"NoFallbackWithoutSubClass5", {{"R", 6}}, 'R', 4, std::nullopt},
        FindCase{"OtherClass", {{"R", 5}}, 'L', 5, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindInstalledModule, WithoutBcpsysBlockFindsNothingAndTheTableIsEmpty) {
  ModuleRig rig(Areas{});
  ASSERT_TRUE(rig.ready);
  // With the table switched on, empty output proves that not even its heading is printed.
  rig.run().OptionFlags = opt::Info;
  EXPECT_EQ(rig.Call([](::Run& run) {
    EXPECT_EQ(FindInstalledModule(run, 'R', 5), -1);
    ShowInstalledModules(run);
  }),
            std::nullopt);
  EXPECT_EQ(rig.Out(), "");
}

// A FileSize beyond what a work area holds counts as that much, so that no
// walk or copy reaches into the next area.
TEST(ImageContentLength, StaysWithinTheWorkArea) {
  FlashRig rig;
  ASSERT_TRUE(rig.ready);
  const uint32_t image = rig.run().WorkArea5M;
  // The content is the file less its 113 header bytes: 0x100071 - 0x71 = 0x100000. The largest
  // size is cut to the capacity before the subtraction. A file of 112 bytes, one short of the
  // header, must give 0 and not wrap to a huge length.
  const struct {
    uint32_t file_size, file, content;
  } cases[] = {{0x100071, 0x100071, 0x100000},
               {0xFFFFFFFF, kWorkAreaCapacity, kWorkAreaCapacity - 113},
               {112, 112, 0}};
  for (const auto& c : cases) {
    Bytes size(4);
    StoreLe32(size.data(), c.file_size);
    rig.Put(image + hdr::FileSize, size);
    rig.Call([&](::Run& run) {
      EXPECT_EQ(ImageFileSize(run, image), c.file);
      EXPECT_EQ(ImageContentLength(run, image), c.content);
    });
  }
}

// ---------------------------------------------------------------------------

struct MasCase {
  const char* name;
  Bytes block;
  uint32_t room_after;  // bytes of content behind the block's start
  int valid;
};
void PrintTo(const MasCase& c, std::ostream* os) { *os << c.name; }

// A block whose bytes sum to `sum`, with its first tag byte `tag0`.
Bytes Mas(uint8_t length, uint8_t data, uint8_t sum = 0, uint8_t tag0 = 'A') {
  Bytes b = omf::EncodeMasBlock(MasFields{0, 1, 0, data, length});
  // The last byte makes up for the changed tag, so it must be set while b[0] still holds the old
  // one. With 'B' for 'A' it drops by 1 and the sum stays 0, which leaves the tag as the only
  // fault; `sum` then adds the wanted error.
  b.back() = static_cast<uint8_t>(b.back() + b[0] - tag0 + sum);
  b[0] = tag0;
  return b;
}

class MasBlockCheck : public ::testing::TestWithParam<MasCase> {};

TEST_P(MasBlockCheck, ValidOnlyWithItsTagSumAndLengthInsideTheImage) {
  const MasCase& c = GetParam();
  FlashRig rig;
  ASSERT_TRUE(rig.ready);
  const uint32_t data = rig.run().WorkArea7M + 0x1000;
  rig.Put(data + 0x20, c.block);
  int result = -1;
  rig.Call(
      [&](::Run& run) { result = CheckMasBlock(run, data, 0x20, data + 0x20 + c.room_after); });
  // CheckMasBlock returns 0 for a valid block and 1 otherwise.
  EXPECT_EQ(result, c.valid ? 0 : 1);
  // The copy in Modules.Mas is filled for invalid blocks too, so its contents alone don't show
  // that a block passed.
  EXPECT_TRUE(std::equal(c.block.begin(), c.block.begin() + kMasCopySize, rig.run().Modules.Mas));
}

// A block of 10 bytes may end exactly at the image's end, with 10 bytes left; with 9 it is
// refused.
INSTANTIATE_TEST_SUITE_P(Modules, MasBlockCheck,
                         ::testing::Values(MasCase{"Valid", Mas(10, 0x44), 10, true},
                                           MasCase{"LongerBlock", Mas(16, 0x44), 16, true},
                                           MasCase{"LengthZero", Mas(0, 0x44), 10, false},
                                           MasCase{"SumNotZero", Mas(10, 0x44, 1), 10, false},
                                           MasCase{"OtherTag", Mas(10, 0x44, 0, 'B'), 10, false},
                                           MasCase{"PastTheImage", Mas(10, 0x44), 9, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpanCase {
  const char* name;
  // In the order version second, then the field that decides whether the block must stay, and the
  // length last.
  MasFields mas;
  uint32_t room;
  uint32_t span;
  bool version_error;
};
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class Span : public ::testing::TestWithParam<SpanCase> {};

TEST_P(Span, CountsTheBlockWhenItFitsOrMustStay) {
  const SpanCase& c = GetParam();
  FlashRig rig;
  ASSERT_TRUE(rig.ready);
  // The block lies right behind 100 bytes of module data, and the image's end is far off at
  // 0x1000, so only `room` limits the span.
  const uint32_t data = rig.run().WorkArea7M + 0x1000;
  rig.Put(data + 100, omf::EncodeMasBlock(c.mas));
  uint32_t span = 0;
  const auto ending =
      rig.Call([&](::Run& run) { span = ModuleSpan(run, data, 100, data + 0x1000, c.room); });
  // The run ends inside ModuleSpan, so there is no span to compare and the case's 0 is not used.
  if (c.version_error) {
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->code, 1);
    EXPECT_EQ(rig.Out(), "\nError: unknown MAS version! Exit program.\n");
    return;
  }
  EXPECT_EQ(ending, std::nullopt);
  EXPECT_EQ(span, c.span);
}

// Data and block need 100 + 10 = 110 bytes. With room for 109 the block is dropped and the span is
// 100, unless the third MAS field is 1: then 110 is returned although it exceeds the room, and the
// caller has to notice. Version 2 passes while that field is 0 and ends the run when it is 2.
INSTANTIATE_TEST_SUITE_P(
    Modules, Span,
    ::testing::Values(SpanCase{"Fits", {0, 1, 0, 0, 10}, 110, 110, false},
                      SpanCase{"DoesNotFitLeftBehind", {0, 1, 0, 0, 10}, 109, 100, false},
                      SpanCase{"DoesNotFitStaysCounted", {0, 1, 1, 0, 10}, 109, 110, false},
                      SpanCase{"UnknownVersionUnchecked", {0, 2, 0, 0, 10}, 110, 110, false},
                      SpanCase{"UnknownVersionChecked", {0, 2, 2, 0, 10}, 110, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace moduletest
