// Carrying the ZI-Rava chip-card settings into the update image.

#include "flash/zirava.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>

#include "unit/flash/flash_rig.h"

namespace flashtest {
namespace {

// The two blocks lie at different offsets, so the code has to locate each in its own image;
// copying to the same offset would miss the update's block.
constexpr uint32_t kInstalledBlock = 0x30000;  // flash offset
constexpr uint32_t kUpdateBlock = 0x50000;
constexpr char kQuestion[] =
    " !!! ATTENTION !!!   BIOS ZI-Rava function is active.\n"
    "                     Preserve installed chipcard settings (y/[n])? \n";

// Writes a block of a six-byte head, with the length in byte 4 and the check byte in byte 5,
// followed by the settings. A length of 105 gives 99 settings bytes, 22 gives 16. The length must
// be at least 6, or the head would be copied past the end.
void PutBlock(FlashRig& rig, uint32_t at, uint8_t fill, uint8_t length = 105) {
  Bytes block(length, fill);
  const uint8_t head[] = {'M', 'K', 0xC9, 0x4D, length, 0};
  std::copy(std::begin(head), std::end(head), block.begin());
  // Byte 5 is still zero while the sum is taken, and then brings the total to a multiple of 256.
  // For length 105 and fill 0 the sum is 535, remainder 23, so the byte becomes 0xE9. A remainder
  // of 0 gives 0x100, which the cast turns into 0.
  block[5] = static_cast<uint8_t>(0x100 - std::accumulate(block.begin(), block.end(), 0u) % 256);
  rig.Put(at, block);
}

// Adds modulo 256, so a block with a correct check byte gives 0.
uint8_t Sum(const Bytes& b) {
  return static_cast<uint8_t>(std::accumulate(b.begin(), b.end(), 0u));
}

struct LockCase {
  const char* name;
  // An empty value stands for a board without a lock block; the settings alone then decide whether
  // the question is asked.
  std::optional<vpc::ZiRavaLock> lock;
  uint8_t installed_fill;
  uint8_t image_type;
  bool asks;
  // Number of settings bytes, counted from the start, that must arrive in the update.
  size_t copied;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class Lock : public ::testing::TestWithParam<LockCase> {};

TEST_P(Lock, AsksOnlyForAnActiveLockAndCopiesItsSettings) {
  const LockCase& c = GetParam();
  vpc::BoardConfig config;
  config.zirava_lock = c.lock;
  config.flash_zirava_settings = vpc::ZiRavaSettings{kInstalledBlock, c.installed_fill};
  FlashRig rig(config, "y\n");
  ASSERT_TRUE(rig.ready);
  ::Run& run = rig.run();
  run.UpdateHeader[hdr::ImageKind] = c.image_type;
  // Address in memory of a flash offset: the work area holds the image with its header in front.
  const uint32_t update = run.WorkArea5M + kHeaderSize + kUpdateBlock;
  // Zero filled, so a copied byte, 0x5A or 0xFF, can be told from an untouched one.
  PutBlock(rig, update, 0x00);

  EXPECT_EQ(rig.Call([](::Run& r) { PreservePcLockSettings(r); }), std::nullopt);

  EXPECT_EQ(rig.Out(), c.asks ? kQuestion : "");
  const Bytes block = rig.Get(update, 105);
  // Settings begin at byte 6. With 16 copied, bytes 6 to 21 hold the installed fill and the
  // remaining 83 stay zero.
  for (size_t i = 0; i < 99; ++i) {
    EXPECT_EQ(block[6 + i], i < c.copied ? c.installed_fill : 0x00) << "settings byte " << i;
  }
  // Copying has to renew the check byte: sixteen bytes of 0x5A add 1440, which would leave a
  // remainder of 0xA0 with the old one.
  EXPECT_EQ(Sum(block), 0);
}

// A fill of 0xFF counts as blank settings, for which nothing is asked. Only version 0x26 carries
// over all 99 bytes; the other cases that ask carry 16.
INSTANTIATE_TEST_SUITE_P(
    Flash, Lock,
    ::testing::Values(LockCase{"BiosImageHasNoStep", vpc::ZiRavaLock{0x26, 0}, 0x5A, 0, false, 0},
                      LockCase{"Version3BlankSettings", vpc::ZiRavaLock{3, 0}, 0xFF, 1, false, 0},
                      LockCase{"Version3SettingsInUse", vpc::ZiRavaLock{3, 1}, 0x5A, 1, true, 16},
                      LockCase{"Version5Unlocked", vpc::ZiRavaLock{5, 1}, 0x5A, 4, false, 0},
                      LockCase{"Version25", vpc::ZiRavaLock{0x25, 0}, 0x5A, 2, true, 16},
                      LockCase{"Version26", vpc::ZiRavaLock{0x26, 0}, 0x5A, 4, true, 99},
                      LockCase{"NoLockBlockBlankSettings", std::nullopt, 0xFF, 4, false, 0},
                      LockCase{"NoLockBlockSettingsInUse", std::nullopt, 0x5A, 4, true, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// A version 0x26 lock asks for 99 bytes; a block of 22 holds 16 of them.
TEST(PreservePcLockSettings, CopiesNoMoreThanBothBlocksHold) {
  for (const bool short_update : {true, false}) {
    SCOPED_TRACE(short_update ? "short update block" : "short installed block");
    vpc::BoardConfig config;
    config.zirava_lock = vpc::ZiRavaLock{0x26, 0};
    FlashRig rig(config, "y\n");
    ::Run& run = rig.run();
    run.UpdateHeader[hdr::ImageKind] = 4;
    // Written straight into the installed image in WorkArea7M, because the block's length has to
    // vary.
    const uint32_t installed = run.WorkArea7M + kHeaderSize + kInstalledBlock;
    const uint32_t update = run.WorkArea5M + kHeaderSize + kUpdateBlock;
    // Behind each short block lie bytes of its image.
    PutBlock(rig, installed, 0x5A, short_update ? 105 : 22);
    // Fills the 83 bytes between 22 and 105. Any 0x77 in the update would mean that the copy read
    // past the installed block.
    if (!short_update) rig.Put(installed + 22, Bytes(83, 0x77));
    PutBlock(rig, update, 0x00, short_update ? 22 : 105);
    // These bytes must survive, as they lie behind the update's block and don't belong to it.
    if (short_update) rig.Put(update + 22, Bytes(83, 0x33));

    EXPECT_EQ(rig.Call([](::Run& r) { PreservePcLockSettings(r); }), std::nullopt);

    const Bytes after = rig.Get(update, 105);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(after[6 + i], 0x5A) << "settings byte " << i;
    if (short_update) {
      EXPECT_EQ(Bytes(after.begin() + 22, after.end()), Bytes(83, 0x33));
      // The check byte covers the block's own length of 22, not the usual 105.
      EXPECT_EQ(Sum(Bytes(after.begin(), after.begin() + 22)), 0);
    } else {
      EXPECT_EQ(Bytes(after.begin() + 22, after.end()), Bytes(83, 0x00));
      EXPECT_EQ(Sum(after), 0);
    }
  }
}

TEST(PreservePcLockSettings, RecoveryStateSkipsTheStep) {
  vpc::BoardConfig config;
  config.recovery = vpc::RecoverySwitch::kSet;
  config.zirava_lock = vpc::ZiRavaLock{0x26, 0};
  config.flash_zirava_settings = vpc::ZiRavaSettings{kInstalledBlock, 0x5A};
  FlashRig rig(config);
  // Kind 4 with this lock copies 99 bytes in normal mode, so only the recovery switch can keep the
  // block at zero here.
  rig.run().UpdateHeader[hdr::ImageKind] = 4;
  const uint32_t update = rig.run().WorkArea5M + kHeaderSize + kUpdateBlock;
  PutBlock(rig, update, 0x00);
  EXPECT_EQ(rig.Call([](::Run& r) { PreservePcLockSettings(r); }), std::nullopt);
  EXPECT_EQ(rig.Get(update + 6, 1)[0], 0x00);
}

TEST(PreservePcLockSettings, DeclinedLeavesTheUpdateAlone) {
  vpc::BoardConfig config;
  config.zirava_lock = vpc::ZiRavaLock{0x26, 0};
  config.flash_zirava_settings = vpc::ZiRavaSettings{kInstalledBlock, 0x5A};
  FlashRig rig(config, "n\n");
  rig.run().UpdateHeader[hdr::ImageKind] = 4;
  const uint32_t update = rig.run().WorkArea5M + kHeaderSize + kUpdateBlock;
  PutBlock(rig, update, 0x00);
  const Bytes before = rig.Get(update, 105);
  EXPECT_EQ(rig.Call([](::Run& r) { PreservePcLockSettings(r); }), std::nullopt);
  // Compares the entire block, so a check byte rewritten without need would show as well.
  EXPECT_EQ(rig.Get(update, 105), before);
}

// A block behind the end of a shorter file is left from before: none of
// the update's own.
TEST(PreservePcLockSettings, UpdateWithoutSettingsBlockIsRefused) {
  for (const bool block_behind_the_file : {false, true}) {
    SCOPED_TRACE(block_behind_the_file ? "block behind the file" : "no block");
    vpc::BoardConfig config;
    config.zirava_lock = vpc::ZiRavaLock{0x26, 0};
    config.flash_zirava_settings = vpc::ZiRavaSettings{kInstalledBlock, 0x5A};
    FlashRig rig(config, "y\n");
    rig.run().UpdateHeader[hdr::ImageKind] = 4;
    rig.run().UpdateFileName = "NEW.OMF";
    if (block_behind_the_file) {
      StoreLe32(rig.run().UpdateHeader + hdr::FileSize, kHeaderSize + kUpdateBlock);
      PutBlock(rig, rig.run().WorkArea5M + kHeaderSize + kUpdateBlock, 0x00);
    }
    const auto ending = rig.Call([](::Run& r) { PreservePcLockSettings(r); });
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->code, 1);
    EXPECT_EQ(rig.Out(),
              std::string(kQuestion) + "ERROR: NEW.OMF- Update BIOS does not support ZI-Rava.\n");
  }
}

}  // namespace
}  // namespace flashtest
