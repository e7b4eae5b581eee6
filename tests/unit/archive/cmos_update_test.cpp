// Writing a CMOS configuration file into the CMOS: the records, the
// standard and range sums, the token CRC, and the invalidation.

#include "archive/cmos_update.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/builders.h"
#include "unit/flash/flash_rig.h"
#include "update/cmos_loss.h"

namespace flashtest {
namespace {

// The configuration file as LoadConfigFile leaves it: image in WorkArea9M,
// header in ConfigHeader.
void PlaceConfig(FlashRig& rig, const omf::Header& h, const omf::CmosRecords& records) {
  const Bytes file = omf::BuildCmos(h, records);
  rig.Put(rig.run().WorkArea9M, file);
  std::copy(file.begin(), file.begin() + kHeaderSize, rig.run().ConfigHeader);
}

omf::Header Checksummed(uint16_t range_start = 0x10, uint16_t range_end = 0x2D) {
  omf::Header h;
  h.SetImageType(1);
  h.RangeStart = range_start;
  h.RangeEnd = range_end;
  return h;
}

uint16_t Sum16(const Bytes& cmos, size_t first, size_t last) {
  uint16_t sum = 0;
  for (size_t i = first; i <= last; ++i) sum = static_cast<uint16_t>(sum + cmos[i]);
  return sum;
}

void StoreSum(Bytes& cmos, size_t at, uint16_t sum) {
  cmos[at] = static_cast<uint8_t>(sum >> 8);
  cmos[at + 1] = static_cast<uint8_t>(sum);
}

std::optional<vpc::Ending> Update(FlashRig& rig) {
  return rig.Call([](::Run& run) { UpdateCmos(run); });
}

TEST(UpdateCmos, InvalidationBlanksTheStandardConfigurationOnly) {
  FlashRig rig;
  const Bytes before = rig.board().cmos;
  rig.run().CmosInvalidateRequest = kCmosInvalidate;
  EXPECT_EQ(Update(rig), std::nullopt);
  EXPECT_EQ(rig.Out(), "CMOS configuration invalidated.\n");
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(rig.board().cmos[i], i >= 0x10 && i <= 0x2F ? 0xFF : before[i]) << "index " << i;
  }
}

// An archive (ImageType 0) puts back every byte from 0x10 on, its checksums
// among them, and computes none.
TEST(UpdateCmos, AnArchiveRestoresTheConfigurationAsItIs) {
  FlashRig rig;
  std::array<uint8_t, 128> saved{};
  for (size_t i = 0; i < saved.size(); ++i) saved[i] = static_cast<uint8_t>(i * 37 + 5);
  PlaceConfig(rig, omf::CmosArchiveHeader(0x41160A00, rig.run().BoardSystemId),
              omf::CmosArchiveRecords(saved));
  const Bytes before = rig.board().cmos;
  EXPECT_EQ(Update(rig), std::nullopt);
  EXPECT_EQ(rig.Out(), "Updating CMOS ...\nCMOS configuration updated.\n");
  Bytes want(saved.begin(), saved.end());
  std::copy(before.begin(), before.begin() + 0x10, want.begin());
  EXPECT_EQ(rig.board().cmos, want);
  // One write per entry, each selecting the index with NMI masked.
  const auto writes = rig.Events("cmos-write");
  ASSERT_EQ(writes.size(), 0x70u);
  for (const auto& w : writes) EXPECT_TRUE(w["nmi_disabled"].get<bool>());
}

struct RecordCase {
  const char* name;
  omf::Header header;
  std::vector<std::pair<int, omf::CmosRecord>> records;
  std::vector<std::pair<int, uint8_t>> changed;  // the bytes the records change
  bool range_sum;                                // RangeStart to RangeEnd at 0x7D
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class Records : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Records, ApplyMaskAndValueThenTheSums) {
  const RecordCase& c = GetParam();
  FlashRig rig;
  rig.board().cmos[0x45] = 0xA7;
  omf::CmosRecords records{};
  for (const auto& [i, r] : c.records) records[static_cast<size_t>(i)] = r;
  PlaceConfig(rig, c.header, records);
  Bytes want = rig.board().cmos;
  for (const auto& [i, v] : c.changed) want[static_cast<size_t>(i)] = v;
  StoreSum(want, 0x2E, Sum16(want, 0x10, 0x2D));
  if (c.range_sum) {
    const size_t last = std::min<size_t>(c.header.RangeEnd, 0x7F);
    StoreSum(want, 0x7D, Sum16(want, c.header.RangeStart, last));
  }
  EXPECT_EQ(Update(rig), std::nullopt);
  EXPECT_EQ(rig.board().cmos, want);
}

using R = omf::CmosRecord;
INSTANTIATE_TEST_SUITE_P(Cmos, Records,
                         ::testing::Values(RecordCase{"MaskKeepsTheHighNibble",
                                                      Checksummed(),
                                                      {{0x45, R{0x45, 0, 0xF0, 0x05}}},
                                                      {{0x45, 0xA5}},
                                                      false},
                                           RecordCase{"SkippedEntries",
                                                      Checksummed(),
                                                      {{0x45, R{0x45, 0, 0xFF, 0x00}},
                                                       {0x46, R{0xFF, 0, 0x00, 0x11}}},
                                                      {},
                                                      false},
                                           RecordCase{"ThePositionNamesTheByte",
                                                      Checksummed(),
                                                      {{0x47, R{0x12, 0, 0, 0x33}}},
                                                      {{0x47, 0x33}},
                                                      false},
                                           RecordCase{"RangeSumAfterTheStandardSum",
                                                      Checksummed(0x40, 0x7C),
                                                      {{0x50, R{0x50, 0, 0, 0x99}}},
                                                      {{0x50, 0x99}},
                                                      true},
                                           RecordCase{"NoEntryInTheRange",
                                                      Checksummed(0x40, 0x7C),
                                                      {{0x20, R{0x20, 0, 0, 0x99}}},
                                                      {{0x20, 0x99}},
                                                      false},
                                           RecordCase{"RangeNotAboveTheStandardOne",
                                                      Checksummed(0x20, 0x60),
                                                      {{0x50, R{0x50, 0, 0, 0x99}}},
                                                      {{0x50, 0x99}},
                                                      false},
                                           RecordCase{"RangePastTheCmos",
                                                      Checksummed(0x40, 0xFFFF),
                                                      {{0x50, R{0x50, 0, 0, 0x99}}},
                                                      {{0x50, 0x99}},
                                                      true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrcStep, RotatesTheBitOutIntoBit15BeforeTheXor) {
  EXPECT_EQ(CrcStep(0, 0x01), 0x3FC1);  // the usual CRC-16 step: 0xC0C1
  EXPECT_EQ(CrcStep(0, 0x80), 0x2001);  // the usual CRC-16 step: 0xA001
}

// --- The token CRC -----------------------------------------------------------

// An update image with a token table over CMOS bytes 0x40 to 0x43:
//   field 1: bit address 0x203 (byte 0x40, bit 3), 5 bits
//   field 2: bit address 0x20E (byte 0x41, bit 6), 12 bits, over bytes 0x41-0x43
//   location: bit address 0x280 (low byte at 0x50, high byte at 0x51)
struct TokenImage {
  bool seed = true;  // a "BCPNV " block with the start value 0x1234
  bool location = true;
  bool end = true;           // "$TV" closes the table
  uint16_t field2 = 0xB20E;  // 12 bits (11 << 12) at bit address 0x20E
};

Bytes BuildTokenImage(const TokenImage& t) {
  Bytes image(0x400, 0x80);
  auto put = [&](size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), image.begin() + static_cast<long>(at));
  };
  if (t.seed) {
    put(0x100, "BCPNV ");
    image[0x111] = 0x34;
    image[0x112] = 0x12;
  }
  put(0x200, "$NVT");
  size_t p = 0x208;
  auto token = [&](uint8_t flags, uint16_t w) {
    image[p] = flags;
    image[p + 1] = static_cast<uint8_t>(w);
    image[p + 2] = static_cast<uint8_t>(w >> 8);
    p += 3;
  };
  token(0x10, 0x4203);
  token(0x00, 0x1234);  // neither a field nor a location
  token(0x10, t.field2);
  if (t.location) token(0x20, 0x0280);
  if (t.end) put(p, "$TV");
  return image;
}

struct TokenRig {
  explicit TokenRig(const TokenImage& t) {
    const Bytes image = BuildTokenImage(t);
    rig.Put(rig.run().WorkArea5M, image);
    rig.run().ImageSize = static_cast<uint32_t>(image.size());
    rig.run().ConfigHeader[hdr::ImageKind] = 0x01;  // checksums wanted
    Bytes& cmos = rig.board().cmos;
    cmos[0x40] = 0xBA;  // field 1: bits 3-7 = 0x17
    cmos[0x41] = 0xC5;  // field 2: 0x993CC5 >> 6, 12 bits = 0x4F3
    cmos[0x42] = 0x3C;
    cmos[0x43] = 0x99;
    before = cmos;
  }
  void Run() {
    EXPECT_EQ(rig.Call([](::Run& run) { TokenCmosChecksum(run); }), std::nullopt);
  }
  // The CMOS as before, with `crc` at 0x50 (low) and 0x51 (high).
  Bytes With(uint16_t crc) const {
    Bytes want = before;
    want[0x50] = static_cast<uint8_t>(crc);
    want[0x51] = static_cast<uint8_t>(crc >> 8);
    return want;
  }

  FlashRig rig;
  Bytes before;
};

// The CRC steps over the low, then the high byte of each field:
// start 0x1234, bytes 0x17 0x00 0xF3 0x04 give 0x0E1E; from 0 they give 0x14EB.
TEST(TokenCmosChecksum, StoresTheCrcWhereTheLocationTokenSays) {
  TokenRig seeded({});
  seeded.Run();
  EXPECT_EQ(seeded.rig.board().cmos, seeded.With(0x0E1E));

  TokenRig unseeded({.seed = false});
  unseeded.Run();
  EXPECT_EQ(unseeded.rig.board().cmos, unseeded.With(0x14EB));
}

TEST(TokenCmosChecksum, AnUnusableTableStoresNothing) {
  struct Case {
    const char* name;
    TokenImage image;
  };
  const Case cases[] = {
      {"NoLocationToken", {.location = false}},
      {"NoEndWithinTheImage", {.end = false}},
      // Byte 0x7F bit 7 on, 2 bits: past the CMOS.
      {"FieldPastTheCmos", {.field2 = 0x13FF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenRig t(c.image);
    t.Run();
    EXPECT_EQ(t.rig.board().cmos, t.before);
    EXPECT_TRUE(t.rig.Events("cmos-write").empty());
  }
  // A table behind the end of a shorter file is left from before.
  TokenRig behind_the_file({});
  StoreLe32(behind_the_file.rig.run().UpdateHeader + hdr::FileSize, 0x200);
  behind_the_file.Run();
  EXPECT_TRUE(behind_the_file.rig.Events("cmos-write").empty());
  TokenRig no_table({});
  no_table.rig.Put(no_table.rig.run().WorkArea5M + 0x200, {'$', 'N', 'V', 'X'});
  no_table.Run();
  EXPECT_TRUE(no_table.rig.Events("cmos-write").empty());
}

// A file restored as it is needs no CRC; in a configuration run there is no
// update image, and the board computes it.
TEST(TokenCmosChecksum, LeftToTheFileOrTheBoard) {
  TokenRig as_is({});
  as_is.rig.run().ConfigHeader[hdr::ImageKind] = 0x20;  // ImageType 0
  as_is.Run();
  EXPECT_TRUE(as_is.rig.Events("cmos-write").empty());
  EXPECT_TRUE(as_is.rig.Events("int15").empty());

  TokenRig config_run({});
  config_run.rig.run().ConfigRun = true;
  config_run.Run();
  EXPECT_TRUE(config_run.rig.Events("cmos-write").empty());
  const auto calls = config_run.rig.Events("int15");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["function"], "0xFB12");
}

// A BIOS whose release begins with "6" keeps its CMOS checksum by tokens:
// the CRC takes the place of the range sum.
TEST(UpdateCmos, ABiosOfRelease6UsesTheTokenCrc) {
  TokenRig t({});
  FlashRig& rig = t.rig;
  omf::CmosRecords records{};
  records[0x60] = {0x60, 0, 0, 0x77};
  PlaceConfig(rig, Checksummed(0x40, 0x7C), records);
  rig.run().UpdateHeader[hdr::IdText] = '6';
  EXPECT_EQ(Update(rig), std::nullopt);
  Bytes want = t.With(0x0E1E);
  want[0x60] = 0x77;
  StoreSum(want, 0x2E, Sum16(want, 0x10, 0x2D));
  EXPECT_EQ(rig.board().cmos, want);
}

}  // namespace
}  // namespace flashtest
