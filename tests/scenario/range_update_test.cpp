// Range updates and the release the board reports after programming, from
// the operator's seat.
#include <gtest/gtest.h>

#include "lib/builders.h"
#include "lib/omf.h"
#include "scenario/harness.h"
#include "scenario/microcode_files.h"

namespace scenario {
namespace {

constexpr char kFile[] = "RANGE.OMF";

// A range within one 64 KB sector. Both ends are offsets from the sector's start, and `end` is the
// last byte included, so equal ends mean one byte.
struct RangeCase {
  const char* name;
  int sector;
  uint16_t start, end;
};
// GoogleTest finds this by argument type and prints the name in failures instead of raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class RangeUpdate : public testing::TestWithParam<RangeCase> {};

// A range file's bytes land at RangeStart of the sector its SectorMask
// names; everything else of the flash, that sector's other bytes included,
// stays as it was.
TEST_P(RangeUpdate, ProgramsTheRangeWhereItBelongs) {
  const RangeCase& c = GetParam();
  Bench bench;
  const Bytes before = bench.Flash();
  // The end is inclusive, hence the + 1: 0x0100 to 0x10FF is 0x1000 bytes. The subtraction is done
  // in int, so 0x0000 to 0xFFFF gives 65536 and does not wrap to 0.
  const Bytes range = NewContent(static_cast<size_t>(c.end - c.start) + 1, 7);
  omf::Header h;
  h.SystemId = bench.SystemId();
  h.SetRestartKind(3);  // back to DOS
  h.SetBiosKind(2);
  // One bit per sector: sector 5 gives 0x0020, sector 15 gives 0x8000.
  h.SectorMask = static_cast<uint16_t>(1u << c.sector);
  h.SetRelease(0x41170A00);
  bench.WriteDos(kFile, omf::BuildRange(h, c.start, c.end, range));
  PutInstalledMicrocode(bench);

  const Outcome o = bench.Run({kFile, "/Y"});

  EXPECT_EQ(o.status, 0) << o.out << o.err;
  char line[64];
  std::snprintf(line, sizeof line, "Updating Sector %02d /\n\nBIOS update done.\n", c.sector);
  EXPECT_TRUE(o.Shows(line)) << o.out;
  Bytes want = before;
  // Sector 5 with start 0x0100 lands at flash offset 0x50100. Comparing the whole flash also
  // catches a stray write outside the range.
  std::copy(range.begin(), range.end(), want.begin() + c.sector * 0x10000 + c.start);
  EXPECT_EQ(bench.Flash(), want);
  // The count is asserted, not just expected, because the next line indexes the first event.
  ASSERT_EQ(o.Events("sector").size(), 1u);
  EXPECT_EQ(o.Events("sector")[0]["status"], 0);
  EXPECT_EQ(bench.BoardJson()["bios_release"], "0x41170A00");
}

// The cases cover a range with untouched bytes on both sides, the shortest range, and a full
// sector that ends at the last byte of a 1 MB flash, 0xFFFFF.
INSTANTIATE_TEST_SUITE_P(Scenario, RangeUpdate,
                         testing::Values(RangeCase{"InsideASector", 5, 0x0100, 0x10FF},
                                         RangeCase{"OneByte", 0, 0x8000, 0x8000},
                                         RangeCase{"WholeTopSector", 15, 0x0000, 0xFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that stops half way leaves the board reporting its old release, so
// that /U programs the update again instead of calling it up to date.
TEST(Scenario, HalfProgrammedBoardKeepsItsReleaseAndUpdatesAgain) {
  // A fault put into an otherwise default board, and the exit status of the run it stops.
  struct Case {
    const char* what;
    std::function<void(vpc::BoardConfig&)> fault;
    int status;
  };
  for (const Case& c :
       {Case{"sector fails",
             [](vpc::BoardConfig& b) {
               b.sector_fail = vpc::SectorFault{5, 1, 0};
             },
             1},
        Case{"power lost", [](vpc::BoardConfig& b) { b.power_off_after_sector = 5; }, 242}}) {
    SCOPED_TRACE(c.what);
    vpc::BoardConfig config;
    c.fault(config);
    Bench bench(config);
    UpdateParts parts;
    parts.restart_kind = 3;
    const Bytes update = BuildUpdate(bench, parts);
    bench.WriteDos("BIOS.OMF", update);
    PutInstalledMicrocode(bench);

    const Outcome half = bench.Run({"BIOS.OMF", "/U"}, "y\n");
    EXPECT_EQ(half.status, c.status) << half.out << half.err;
    // Both faults stop the run at the sixth sector event, sector 5 counted from 0, although the
    // exit statuses differ.
    EXPECT_EQ(half.Events("sector").size(), 6u);
    EXPECT_EQ(bench.BoardJson()["bios_release"], "0x41160A00");

    // A default configuration takes the fault away, so the same file and the same answer can now
    // run to the end.
    bench.SetConfig(vpc::BoardConfig{});
    const Outcome again = bench.Run({"BIOS.OMF", "/U"}, "y\n");
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_FALSE(again.Shows("up-to-date")) << again.out;
    // All 16 sectors are programmed again, including those the first run had already finished.
    EXPECT_EQ(again.Events("sector").size(), 16u);
    EXPECT_EQ(bench.Flash(), ContentOf(update));
    EXPECT_EQ(bench.BoardJson()["bios_release"], "0x41170A00");
  }
}

// With no release configured, the board's JSON holds null. A successful update changes the flash
// but must not fill that field in.
TEST(Scenario, BoardWithoutAReleaseStillReportsNoneAfterAnUpdate) {
  vpc::BoardConfig config;
  config.bios_release = std::nullopt;
  Bench bench(config);
  UpdateParts parts;
  parts.restart_kind = 3;
  const Bytes update = BuildUpdate(bench, parts);
  bench.WriteDos("BIOS.OMF", update);
  PutInstalledMicrocode(bench);
  const Outcome o = bench.Run({"BIOS.OMF", "/Y"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(bench.Flash(), ContentOf(update));
  EXPECT_TRUE(bench.BoardJson()["bios_release"].is_null());
}

}  // namespace
}  // namespace scenario
