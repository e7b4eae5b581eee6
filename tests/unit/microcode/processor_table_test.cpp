// The processor list from the MP tables: the floating pointer search, the
// configuration table's walk, and tables that would lead the walk astray.

#include "microcode/processor_table.h"

#include <gtest/gtest.h>

#include <functional>

#include "formats/mp_tables.h"
#include "unit/microcode/microcode_rig.h"

namespace mctest {
namespace {

constexpr uint32_t kPointer = 0xFB000;

Bytes Tables(uint32_t at, const std::vector<MpProcessor>& list) {
  Bytes b(MpTablesSize(static_cast<uint32_t>(list.size())));
  WriteMpTables(b.data(), at, list.data(), static_cast<uint32_t>(list.size()));
  return b;
}

// A floating pointer to `table`, its bytes summing to zero (or not).
Bytes Pointer(uint32_t table, bool good_sum = true) {
  Bytes b(16, 0);
  b[0] = '_', b[1] = 'M', b[2] = 'P', b[3] = '_';
  StoreLe32(&b[4], table);
  b[10] = SumComplement(ByteSum(b.data(), 16));
  if (!good_sum) ++b[10];
  return b;
}

struct TableCase {
  const char* name;
  std::function<void(test::TestMachine&)> rom;  // what segment F000 holds
  std::vector<uint16_t> expected;               // the 16 entries' leading part
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class ProcessorTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(ProcessorTable, ListsWhatTheTablesSay) {
  const TableCase& c = GetParam();
  vpc::BoardConfig config;
  config.mp_processors = std::nullopt;
  config.cpu_platform_id = 3;
  Rig rig(vpc::Board::FromConfig(config));
  ASSERT_TRUE(rig.ready);
  if (c.rom) c.rom(rig.tm);
  ASSERT_FALSE(rig.Call([](::Run& run) { ReadProcessorTable(run); }));
  std::vector<uint16_t> want = c.expected;
  want.resize(16, 0);
  EXPECT_EQ(std::vector<uint16_t>(rig.run().Mc.ProcessorTable, rig.run().Mc.ProcessorTable + 16),
            want);
}

std::vector<MpProcessor> Processors(size_t n) {
  std::vector<MpProcessor> list;
  for (size_t i = 0; i < n; ++i) list.push_back({static_cast<uint32_t>(0x10680 + i), i % 3 != 1});
  return list;
}

std::vector<uint16_t> Values(size_t n) {
  std::vector<uint16_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint16_t>(0x3680 + i));
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Microcode, ProcessorTable,
    ::testing::Values(
        TableCase{"NoTablesTheBootProcessorAlone", {}, {0x3683}},
        // Disabled entries count; each takes the boot processor's platform
        // ID and only bits 0-11 of its own signature.
        TableCase{"EveryEntryDisabledOnesIncluded",
                  [](test::TestMachine& tm) { tm.Put(kPointer, Tables(kPointer, Processors(5))); },
                  Values(5)},
        TableCase{"TheFirstSixteenOfTwenty",
                  [](test::TestMachine& tm) { tm.Put(kPointer, Tables(kPointer, Processors(20))); },
                  Values(16)},
        TableCase{"NoProcessorEntries",
                  [](test::TestMachine& tm) { tm.Put(kPointer, Tables(kPointer, {})); },
                  {0x3683}},
        TableCase{"APointerWithABadSumIsPassedBy",
                  [](test::TestMachine& tm) {
                    tm.Put(0xF8000, Pointer(0x90000, false));
                    tm.Put(kPointer, Tables(kPointer, Processors(2)));
                  },
                  Values(2)},
        TableCase{"APointerWithoutATableEndsTheSearch",
                  [](test::TestMachine& tm) {
                    tm.Put(0xF8000, Pointer(0));
                    tm.Put(kPointer, Tables(kPointer, Processors(2)));
                  },
                  {0x3683}},
        TableCase{"ATableWithoutItsSignature",
                  [](test::TestMachine& tm) {
                    Bytes t = Tables(kPointer, Processors(2));
                    t[16] = 'X';
                    tm.Put(kPointer, t);
                  },
                  {0x3683}},
        // A table in extended memory, as the pointer may name any address.
        TableCase{"ATableAboveOneMegabyte",
                  [](test::TestMachine& tm) {
                    Bytes t = Tables(0x1FFFF0, Processors(3));
                    tm.Put(kPointer, Bytes(t.begin(), t.begin() + 16));
                    tm.Put(0x200000, Bytes(t.begin() + 16, t.end()));
                  },
                  Values(3)},
        // A base length below the header's holds no entries: the walk must
        // not wrap into one over 4 GB.
        TableCase{"ALengthShorterThanTheHeader",
                  [](test::TestMachine& tm) {
                    Bytes t = Tables(kPointer, Processors(2));
                    StoreLe16(&t[16 + mpconfig::BaseLength], 20);
                    tm.Put(kPointer, t);
                  },
                  {0x3683}},
        // A length that cuts the second processor entry short still counts it.
        TableCase{"ALengthInsideTheSecondEntry",
                  [](test::TestMachine& tm) {
                    Bytes t = Tables(kPointer, Processors(3));
                    StoreLe16(&t[16 + mpconfig::BaseLength], 44 + 20 + 4);
                    tm.Put(kPointer, t);
                  },
                  Values(2)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mctest
