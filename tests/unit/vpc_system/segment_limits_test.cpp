// The descriptor caches --x86-strict keeps beside the emulated processor,
// and the segments it takes an instruction's data accesses through.
#include "vpc/x86/segment_limits.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vpc::x86::DataSegments;
using vpc::x86::DataSegmentsOf;
using vpc::x86::kCs;
using vpc::x86::kDs;
using vpc::x86::kEs;
using vpc::x86::kFs;
using vpc::x86::kSs;

struct Instruction {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> segments;
};
void PrintTo(const Instruction& i, std::ostream* os) { *os << i.name; }

class DataSegmentsTest : public ::testing::TestWithParam<Instruction> {};

TEST_P(DataSegmentsTest, AreTheOperandsAndTheStack) {
  std::array<uint8_t, 16> code{};
  std::copy(GetParam().bytes.begin(), GetParam().bytes.end(), code.begin());
  const DataSegments s = DataSegmentsOf(code);
  EXPECT_EQ(std::vector<uint8_t>(s.reg.begin(), s.reg.begin() + s.count), GetParam().segments);
}

INSTANTIATE_TEST_SUITE_P(
    Strict, DataSegmentsTest,
    ::testing::Values(
        Instruction{"MovFromBx", {0x8A, 0x07}, {kDs}},
        Instruction{"MovFromBpPlus2", {0x8A, 0x46, 0x02}, {kSs}},
        Instruction{"MovFromBpPlusSi", {0x8A, 0x02}, {kSs}},
        Instruction{"MovFromDirectAddress", {0x8A, 0x06, 0x34, 0x12}, {kDs}},
        Instruction{"EsOverride", {0x26, 0x8A, 0x07}, {kEs}},
        Instruction{"CsOverride", {0x2E, 0xFF, 0x1E, 0, 0}, {kCs, kSs}},
        Instruction{"FsWith32BitOffset", {0x64, 0x67, 0x8A, 0x03}, {kFs}},
        Instruction{"Ebp32", {0x67, 0x8B, 0x45, 0x04}, {kSs}},
        Instruction{"EspSib32", {0x67, 0x8B, 0x04, 0x24}, {kSs}},
        Instruction{"EbxSib32", {0x67, 0x8B, 0x04, 0x1B}, {kDs}},
        Instruction{"Moffs", {0xA0, 0x34, 0x12}, {kDs}}, Instruction{"Stosb", {0xF3, 0xAA}, {kEs}},
        Instruction{"MovsbFromFs", {0x64, 0xA4}, {kFs, kEs}}, Instruction{"PushAx", {0x50}, {kSs}},
        Instruction{"CallThroughBx", {0xFF, 0x17}, {kDs, kSs}},
        Instruction{"PushFs", {0x0F, 0xA0}, {kSs}},
        Instruction{"MovzxFromGs", {0x65, 0x0F, 0xB6, 0x07}, {vpc::x86::kGs}},
        Instruction{"Lea", {0x8D, 0x07}, {}}, Instruction{"RegisterToRegister", {0x89, 0xD8}, {}},
        Instruction{"MovToSegmentRegister", {0x8E, 0xE2}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Flat real mode: a load in protected mode takes base and limit from the
// table; back in real mode a load changes the base and keeps the limit.
TEST(SegmentShadow, FlatRealModeKeepsItsLimit) {
  std::array<uint16_t, vpc::x86::kSegmentRegisters> sel = {0x2000, 0x1000, 0x2000, 0x2000, 0, 0};
  vpc::x86::SegmentShadow shadow(sel);
  EXPECT_EQ(shadow[kEs].base, 0x20000u);
  EXPECT_EQ(shadow[kEs].limit, 0xFFFFu);
  // Descriptor 8: base 0, limit 0xFFFFF in 4 KB units, data, read/write.
  const auto read = [](uint32_t linear) -> uint64_t {
    EXPECT_EQ(linear, 0x5008u);
    return 0x00CF92000000FFFFull;
  };
  sel[kFs] = 8;
  sel[kEs] = 8;
  shadow.Catch(sel, true, 0x5000, read);
  EXPECT_EQ(shadow[kFs].limit, 0xFFFFFFFFu);
  sel[kFs] = 0;
  sel[kEs] = 0x2000;
  shadow.Catch(sel, false, 0, read);
  EXPECT_EQ(shadow[kFs].base, 0u);
  EXPECT_EQ(shadow[kFs].limit, 0xFFFFFFFFu);
  EXPECT_EQ(shadow[kEs].base, 0x20000u);
  EXPECT_EQ(shadow[kEs].limit, 0xFFFFFFFFu);
  EXPECT_EQ(shadow[kDs].limit, 0xFFFFu);

  DataSegments ds;
  ds.Add(kDs);
  EXPECT_FALSE(shadow.Check(ds, 0x2FFFF, 1));
  EXPECT_EQ(shadow.Check(ds, 0x2FFFF, 2).value_or(""),
            "DS limit exceeded: offset 0x0000FFFF > limit 0x0000FFFF");
  DataSegments fs;
  fs.Add(kFs);
  EXPECT_FALSE(shadow.Check(fs, 0x700000, 4));
}

}  // namespace
