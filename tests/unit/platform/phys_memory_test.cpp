#include "platform/phys_memory.h"

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace {

// Writes a tagged block with a correct (or spoiled) checksum.
void PutTaggedBlock(Run& run, PhysAddr at, uint32_t tag, uint8_t length, bool valid) {
  PhysWriteDword(run, at, tag);
  PhysWriteByte(run, at + 4, length);
  uint8_t sum = 0;
  // The form i + 1 < length keeps the loop empty for length 0, where length - 1 would turn into a
  // huge unsigned bound.
  for (uint32_t i = 0; i + 1 < length; ++i)
    sum = static_cast<uint8_t>(sum + PhysReadByte(run, at + i));
  // The last byte brings the block's sum to 0 modulo 256, or to 1 when spoiled: a sum of 0xF0
  // stores 0x10 or 0x11. Up to length 5 that byte would be part of the tag or the length itself,
  // so nothing is stored.
  if (length > 5) PhysWriteByte(run, at + length - 1, static_cast<uint8_t>(-sum + (valid ? 0 : 1)));
}

constexpr uint32_t kTag = MakeTag('M', 'K');

TEST(Accessors, LittleEndianAndUnaligned) {
  test::TestMachine tm;
  tm.Call([](::Run& run) {
    EnterFlatMode(run);
    PhysWriteDword(run, 0x700001, 0x44332211);
    EXPECT_EQ(PhysReadByte(run, 0x700001), 0x11);
    EXPECT_EQ(PhysReadByte(run, 0x700004), 0x44);
    EXPECT_EQ(PhysReadWord(run, 0x700002), 0x3322);
    PhysWriteWord(run, 0x700003, 0xBEEF);
    EXPECT_EQ(PhysReadDword(run, 0x700001), 0xBEEF2211u);
  });
}

TEST(Accessors, ExtendedMemoryBeforeFlatModeIsAProcessorFault) {
  test::TestMachine tm;
  const auto ending = tm.Call([](::Run& run) { PhysReadByte(run, 0x500000); });
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->Status(), 250);
  EXPECT_NE(ending->reason.find("0x00500000"), std::string::npos) << ending->reason;
}

TEST(Accessors, FlatModeEnablesA20) {
  test::TestMachine tm;
  tm.Call([](::Run& run) {
    EnterFlatMode(run);
    PhysWriteByte(run, 0x100000, 0xA5);
    // This write must come second: with A20 masked it would land on the same cell and replace
    // 0xA5.
    PhysWriteByte(run, 0x000000, 0x5A);
    EXPECT_EQ(PhysReadByte(run, 0x100000), 0xA5);  // not folded onto address 0
    LeaveFlatMode(run);
  });
  EXPECT_TRUE(tm.pc().a20_enabled());
  // After leaving flat mode ES has its 64 KB limit again.
  const auto ending = tm.Call([](::Run& run) { PhysReadByte(run, 0x10000); });
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->Status(), 250);
}

TEST(InRealMode, RealAndVirtual8086) {
  test::TestMachine real;
  int result = -1;
  real.Call([&](::Run& run) { result = InRealMode(run); });
  EXPECT_EQ(result, 1);

  vpc::BoardConfig config;
  config.v86_mode = true;
  test::TestMachine v86(config);
  v86.Call([&](::Run& run) { result = InRealMode(run); });
  EXPECT_EQ(result, 0);
}

TEST(WorkAreas, FollowTheWorkBase) {
  test::TestMachine tm;
  tm.run().WorkBase = 0x0F000000;
  PlaceWorkAreas(tm.run());
  EXPECT_EQ(tm.run().WorkArea2M, 0x0F200000u);
  EXPECT_EQ(tm.run().WorkArea14M, 0x0FE00000u);
  tm.run().WorkBase = 0x01000000;
  PlaceWorkAreas(tm.run());
  EXPECT_EQ(tm.run().WorkArea2M, 0x01200000u);
  EXPECT_EQ(tm.run().WorkArea7M, 0x01700000u);
}

TEST(FindTaggedBlock, Cases) {
  test::TestMachine tm;
  tm.Call([](::Run& run) {
    EnterFlatMode(run);
    const PhysAddr base = 0x700000;
    PutTaggedBlock(run, base + 0x10, kTag, 22, false);  // wrong checksum first
    PutTaggedBlock(run, base + 0x40, kTag, 22, true);
    EXPECT_EQ(FindTaggedBlock(run, base, 0x1000, kTag), base + 0x40);
    EXPECT_EQ(FindTaggedBlock(run, base, 0, kTag), kNotFound);
    // Only the tag's first byte must lie inside the range.
    EXPECT_EQ(FindTaggedBlock(run, base + 0x40, 1, kTag), base + 0x40);
    EXPECT_EQ(FindTaggedBlock(run, base + 0x41, 0x1000, kTag), kNotFound);
    // A length byte of 0 is an empty sum: accepted at once.
    PhysWriteDword(run, base + 0x200, MakeTag('C', 'C'));
    PhysWriteByte(run, base + 0x204, 0);
    EXPECT_EQ(FindTaggedBlock(run, base, 0x1000, MakeTag('C', 'C')), base + 0x200);
  });
}

// A block at every offset from the range's start, in every alignment, with
// a decoy of the tag's first byte just before it: found exactly when its
// first byte lies inside the range.
TEST(FindTaggedBlock, EveryOffsetAndCut) {
  test::TestMachine tm;
  tm.Call([](::Run& run) {
    EnterFlatMode(run);
    const PhysAddr base = 0x700000;
    for (uint32_t at = 0; at < 9; ++at) {
      for (uint32_t i = 0; i < 64; ++i) PhysWriteByte(run, base + i, 0);
      if (at > 0) PhysWriteByte(run, base + at - 1, static_cast<uint8_t>(kTag));
      PutTaggedBlock(run, base + at, kTag, 22, true);
      for (uint32_t length = 0; length < 13; ++length) {
        EXPECT_EQ(FindTaggedBlock(run, base, length, kTag), at < length ? base + at : kNotFound)
            << "block at " << at << ", range of " << length;
      }
    }
  });
}

TEST(PhysCopyToFar, CrossesSegmentBoundaries) {
  test::TestMachine tm;
  tm.Call([&tm](::Run& run) {
    EnterFlatMode(run);
    for (uint32_t i = 0; i < 70000; ++i)
      PhysWriteByte(run, 0x700000 + i, static_cast<uint8_t>(i * 7));
    // Offset 0xF000 leaves 0x1000 bytes in the first 64 KB and the next 0x10000 end at index
    // 0x11000 (69632), so 70000 bytes cross two boundaries. Indexes 0xFFF and 0x1000 straddle the
    // first one, 69999 lies past the second.
    const machine::FarPtr dest{0x3000, 0xF000};
    PhysCopyToFar(run, dest, 70000, 0x700000);
    for (uint32_t i : {0u, 0xFFFu, 0x1000u, 0x10000u, 69999u}) {
      EXPECT_EQ(tm.pc().ReadLinear8(dest.Linear() + i), static_cast<uint8_t>(i * 7)) << i;
    }
  });
}

}  // namespace
