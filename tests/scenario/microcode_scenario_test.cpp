// /INFO and the microcode jobs from the operator's seat: the report on
// boards of every kind, the Intel area's rebuild by /P6 and after a BIOS
// update, byte for byte in the flash.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "formats/microcode.h"
#include "lib/microcode.h"
#include "scenario/harness.h"
#include "scenario/microcode_files.h"

namespace scenario {
namespace {

// Each expected /INFO output is this text plus the case's report, compared with ==. Blanks before
// a line end, empty lines and the missing line end after some parts are therefore all part of the
// expectation, here and in the pieces below.
const std::string kBanner =
    "Flash Memory Update Utility, V2.48\nCopyright (C) Norvale Kestrel Systems\n\n"
    "Bios API found. Initializing...\n";
const std::string kIdentity =
    "BIOS-ID  : 41160A00    Phoenix V4.04 R1.16A, Date: 12/21/26\n"
    "Board-ID : 01a21234        \n";
// Fits boards whose flash is the default one with the default processor: the area's 0x2000 bytes
// in the head line, then one line for the 0x0683 update, whose 0x0800 is 2048 bytes. A case that
// changes the processor's signature, such as 0x686, spells out its own lines, because the default
// flash content follows the configuration.
const std::string kDefaultPatches =
    "Installed Microcode Patches (total size 0x2000): \n  0x0683  (size: 0x0800)      \n";
// The default board's module chain, as ShowInstalledModules lists it.
const std::string kModules =
    "\nInstalled modules:\n"
    "ClassCode SubClass DeviceID CompAlgo Version  MAS-data Max Length\n"
    "---------|--------|--------|--------|--------|--------|------------\n"
    "  0x5200 |  0x01  |  0x00  |  0x01  |  4.0   |  0x00  | 61440 Bytes \n"
    "  0x5200 |  0x05  |  0x71  |  0x01  |  2.3   |  0x05  | 32768 Bytes \n"
    "  0x4c00 |  0x02  |  0x10  |  0x02  |  1.1   |  0x00  |  8192 Bytes \n"
    "  0x4c00 |  0x03  |  0x20  |  0x00  |  3.0   |  0x03  |  4096 Bytes \n"
    "  0x5200 |  0x02  |  0x00  |  0x01  |  1.4   |  0x02  | 24576 Bytes ";
// kModules stops after its last module line without a line end, so the line end comes from here.
// The definition has to stay below kModules: strings at namespace scope are constructed in the
// order they are written, and the other order would read an unconstructed string.
const std::string kExit8 = kModules + "\nExitcode: 8 Mbit Flashsize\n";

// Replaces the whole flash.bin, since trunc drops the old content; `flash` therefore has to be the
// full image and not just the changed range. Call it before taking a snapshot of the flash or the
// board files, or the snapshot compares against the wrong start.
void WriteFlash(const Bench& bench, const Bytes& flash) {
  std::ofstream out(bench.board_dir() / "flash.bin", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(flash.data()),
            static_cast<std::streamsize>(flash.size()));
}

// The board's flash with `area` where the default patch area stands (that
// one erased first).
Bytes FlashWithArea(const Bench& bench, const Bytes& area) {
  // Starts from the flash as it stands at the moment of the call. Called before a run it gives the
  // input image; called after one it carries over the bytes the run left outside the area, so only
  // the area's range is set independently.
  Bytes flash = bench.Flash();
  // The offset is an optional and is dereferenced unchecked, so this needs a configuration for
  // which a default patch area offset exists.
  const uint32_t at = *vpc::DefaultPatchAreaOffset(bench.config());
  // Covers the header and the full default area with 0x5A, so that nothing of the default content
  // survives behind a shorter `area`. With an empty `area` nothing is copied over the filler,
  // which is how the tests get a board without any patch area.
  std::fill(flash.begin() + at,
            flash.begin() + at + patcharea::kHeaderSize + vpc::kDefaultPatchAreaSize, 0x5A);
  // There is no bounds check: `area` must fit between the offset and the end of the flash, and one
  // longer than the default area would also overwrite what follows it.
  std::copy(area.begin(), area.end(), flash.begin() + at);
  return flash;
}

// ---------------------------------------------------------------------------
// /INFO

struct InfoCase {
  const char* name;
  // Changes the default configuration before the bench is built; an empty function leaves the
  // default board.
  std::function<void(vpc::BoardConfig&)> board;
  std::function<Bytes(const Bench&)> flash;  // the flash content; empty: the board's
  int status;
  std::string report;  // everything after the banner
};
// GoogleTest finds this overload through the type's namespace and prints the case's name in
// messages, in place of a dump of the object's bytes.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class Info : public ::testing::TestWithParam<InfoCase> {};

// The order of the steps matters. The configuration is finished before the Bench is made from it,
// a special flash is written next, and only then are the board files recorded, so that their
// equality after the run shows that /INFO changed nothing and does not trip over the test's own
// preparation.
TEST_P(Info, ReportsTheBoardByteForByte) {
  const InfoCase& c = GetParam();
  vpc::BoardConfig config;
  if (c.board) c.board(config);
  if (!config.cpu_has_cpuid) SCENARIO_BUILT_IN_ONLY("vpc --x86 refuses a board without CPUID");
  Bench bench(config);
  if (c.flash) WriteFlash(bench, c.flash(bench));
  const BoardFiles before = bench.Files();
  const Outcome o = bench.Run({"/INFO"});
  EXPECT_EQ(o.status, c.status) << o.err;
  EXPECT_EQ(o.out, kBanner + c.report);
  EXPECT_TRUE(bench.Files() == before);
}

// Two real patches with an erased slot of 0xFF between them. The report must step over the gap and
// still list the third slot, and it lists that patch although its ID 0x5100 is not the 0x4A00 that
// the table gives for 0x004A. The first two numbers of each patch are the ones the report prints.
Bytes AmdFlash(const Bench& bench) {
  const omf::AmdBlock block{kAmdFamilyK8, 3, {{0x004A, 0x4A00}}, 0};
  const std::vector<Bytes> patches = {omf::BuildAmdPatch({0x20260315, 0x000000A1, 0x4A00}),
                                      Bytes(amdpatch::kSize, 0xFF),
                                      omf::BuildAmdPatch({0x20251101, 0x0000B002, 0x5100})};
  return FlashWithArea(bench, omf::BuildAmdArea(block, 4, patches));
}

// The signatures cycle through 0x680 to 0x687, so entry 7 is 0x687 and entry 8 is 0x680 again.
// ManyLines repeats this formula for its expected lines, so the two have to change together.
std::vector<uint32_t> Many(size_t n) {
  std::vector<uint32_t> list;
  for (size_t i = 0; i < n; ++i) list.push_back(static_cast<uint32_t>(0x680 + i % 8));
  return list;
}

// Gives the lines for the first 16 entries, the last being CPU15 with 0x0687. Only the first line
// carries the processor's name, the others start with two blanks. That first line is the longest
// at 60 characters, which leaves room for the terminator in the 64-byte buffer; snprintf would
// silently cut a longer one.
std::string ManyLines() {
  std::string lines;
  char line[64];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(line, sizeof line, "%sID CPU%d: 0x%04x   PlatformID: 0x0001\n",
                  i == 0 ? "Processor: Pentium(R)  " : "  ", i, 0x680 + i % 8);
    lines += line;
  }
  return lines;
}

// Statuses 8 and 4 are the flash size in Mbit: FourMbit has 8 sectors of 0x10000 bytes, 0x80000
// bytes or 4 Mbit in all. The two cases with status 55 expect neither identity nor module list, as
// the run stops at the missing system information. The last argument turns the names into test
// names, so they must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Scenario, Info,
    ::testing::Values(
        InfoCase{"TwoProcessors",
                 {},
                 {},
                 8,
                 kIdentity +
                     "Processor: Pentium(R)  ID CPU0: 0x0683   PlatformID: 0x0001\n"
                     "  ID CPU1: 0x0683   PlatformID: 0x0001\n" +
                     kDefaultPatches + kExit8},
        InfoCase{"OneProcessorWithoutMpTables",
                 [](vpc::BoardConfig& c) {
                   // Without the MP table the processor line comes from CPUID alone, so the
                   // signature and the platform ID set here are what the single CPU0 line shows.
                   c.mp_processors = std::nullopt;
                   c.cpu_leaf1_eax = 0x686;
                   c.cpu_platform_id = 4;
                 },
                 {},
                 8,
                 kIdentity + "Processor: Pentium(R)  ID CPU0: 0x0686   PlatformID: 0x0004\n" +
                     "Installed Microcode Patches (total size 0x2000): \n"
                     "  0x0686  (size: 0x0800)      \n" +
                     kExit8},
        // Disabled entries count; the first 16 of 20 are listed.
        InfoCase{"TwentyProcessorsSomeDisabled",
                 [](vpc::BoardConfig& c) {
                   // Indices 1 and 5 lie among the 16 listed entries and must appear like their
                   // neighbours; 17 lies beyond them and must leave no trace.
                   c.mp_processors = Many(20);
                   c.mp_disabled = {1, 5, 17};
                 },
                 {},
                 8,
                 kIdentity + ManyLines() + kDefaultPatches + kExit8},
        // No line end after the identification: the exit line follows.
        InfoCase{"Family5",
                 [](vpc::BoardConfig& c) { c.cpu_leaf1_eax = 0x52C; },
                 {},
                 8,
                 kIdentity + "Processor: Pentium(R)  ID Boot CPU: 0x052c" + kExit8},
        InfoCase{"Amd",
                 [](vpc::BoardConfig& c) {
                   // The report shortens 0x00000F4A to 0x004A, which is also the signature that
                   // AmdFlash enters in its table.
                   c.cpu_vendor = "AuthenticAMD";
                   c.cpu_leaf1_eax = 0x00000F4A;
                 },
                 AmdFlash, 8,
                 kIdentity + "Processor: AMD  ID Boot CPU: 0x004a\n" +
                     "Installed Microcode Patches (total size 0x2000): \n"
                     "  0x20260315  (Unique ID: 0x000000A1)\n"
                     "  0x20251101  (Unique ID: 0x0000B002)\n" +
                     kExit8},
        InfoCase{"AmdWithoutArea",
                 [](vpc::BoardConfig& c) { c.cpu_vendor = "AuthenticAMD"; },
                 {},
                 8,
                 kIdentity + "Processor: AMD  ID Boot CPU: 0x0083\nNo Microcode found.\n" + kExit8},
        InfoCase{"Pentium486",
                 [](vpc::BoardConfig& c) { c.cpu_leaf1_eax = 0x480; },
                 {},
                 8,
                 kIdentity + "Processor: 80486\n" + kExit8},
        InfoCase{"OtherVendor",
                 [](vpc::BoardConfig& c) { c.cpu_vendor = "CyrixInstead"; },
                 {},
                 8,
                 kIdentity + "Processor: Unknown\n" + kExit8},
        // CPUID would fault: the processor is reported without it.
        InfoCase{"NoCpuid",
                 [](vpc::BoardConfig& c) { c.cpu_has_cpuid = false; },
                 {},
                 8,
                 kIdentity + "Processor: 80x86\n" + kExit8},
        InfoCase{"NoPatchArea",
                 {},
                 [](const Bench& b) { return FlashWithArea(b, {}); },
                 8,
                 kIdentity +
                     "Processor: Pentium(R)  ID CPU0: 0x0683   PlatformID: 0x0001\n"
                     "  ID CPU1: 0x0683   PlatformID: 0x0001\n"
                     "Installed Microcode Patches (total size 0x0000): \nNo P6-Patch found.\n" +
                     kExit8},
        InfoCase{"EntryLayout",
                 {},
                 [](const Bench& b) {
                   // The contents differ in length, 200 and 100, yet the report gives no size for
                   // either: in this layout the column stays blank, and only the area's total of
                   // 0x0400 is shown.
                   const std::vector<Bytes> entries = {
                       omf::BuildP6Entry(0x683, omf::EntryContent(0x683, 200)),
                       omf::BuildP6Entry(0x686, omf::EntryContent(0x686, 100))};
                   return FlashWithArea(b, omf::BuildIntelEntryArea(0x400, entries));
                 },
                 8,
                 kIdentity +
                     "Processor: Pentium(R)  ID CPU0: 0x0683   PlatformID: 0x0001\n"
                     "  ID CPU1: 0x0683   PlatformID: 0x0001\n"
                     "Installed Microcode Patches (total size 0x0400): \n"
                     "  0x0683          \n  0x0686          \n" +
                     kExit8},
        InfoCase{"FourMbit",
                 [](vpc::BoardConfig& c) { c.sectors.assign(8, 0x10000); },
                 {},
                 4,
                 kIdentity +
                     "Processor: Pentium(R)  ID CPU0: 0x0683   PlatformID: 0x0001\n"
                     "  ID CPU1: 0x0683   PlatformID: 0x0001\n" +
                     kDefaultPatches + kModules + "\nExitcode: 4 Mbit Flashsize\n"},
        InfoCase{"NoInt15",
                 [](vpc::BoardConfig& c) { c.int15_fails = true; },
                 {},
                 55,
                 "ERROR: - No system information available (INT 15h failed).\n"},
        InfoCase{"NoBoardId",
                 [](vpc::BoardConfig& c) { c.board_id = std::nullopt; },
                 {},
                 55,
                 "ERROR: - No system information available (INT 15h failed).\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The Intel area's rebuild through /P6

Bytes Update(uint32_t signature, uint32_t revision, uint32_t flags = 0x02, uint32_t total = 2048,
             std::vector<omf::ExtendedSignature> extended = {}) {
  omf::IntelUpdate u;
  u.Signature = signature;
  u.Revision = revision;
  u.Flags = flags;
  u.Date = 0x01010000 | revision;  // a date of its own, so equal revisions differ in bytes
  u.Extended = std::move(extended);
  // The test has to look at u.Extended, because `extended` has been moved from by now. An update
  // with an extended table goes through SizedUpdate even at 2048 bytes; only a plain one of 2048
  // bytes is built without it.
  if (total != 2048 || !u.Extended.empty()) u = omf::SizedUpdate(u, total);
  return omf::BuildIntelUpdate(u);
}

// As long as a default Update, so in a slot area it takes up exactly one slot.
Bytes Erased() { return Bytes(2048, 0xFF); }

struct RebuildCase {
  const char* name;
  std::vector<uint32_t> processors;  // the MP table
  // Selects bit 1 << platform_id of an update's flags: ID 1 needs 0x02, which is Update's default,
  // and ID 2 needs 0x04.
  uint8_t platform_id;
  // 1 is the area of equal slots, which refuses an update of another size; 2 takes updates of
  // differing sizes one after the other.
  uint8_t format;
  // With updates of 2048 bytes, 0x2000 gives four slots and 0x1000 gives two.
  uint16_t size;  // S
  std::vector<Bytes> installed;
  // The outer index is the file, the inner one the update's position in it; the updates of one
  // file are written back to back.
  std::vector<std::vector<Bytes>> files;       // P6_INTEL.1, .2, ...
  // The order counts, since the area is compared byte for byte. An empty optional means that no
  // sector may be programmed at all, which is not the same as an empty list.
  std::optional<std::vector<Bytes>> expected;  // the area's updates; nullopt: unchanged
};
void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.name; }

class Rebuild : public ::testing::TestWithParam<RebuildCase> {};

// Builds the installed area and the expected one with the same builder, format and size, so that a
// case only has to name the updates. /Y stands in for the answer to the question, as no input is
// given. A run that finds nothing to change also ends with status 0, so the two outcomes are told
// apart by the closing text, the flash and the sector events.
TEST_P(Rebuild, ProgramsTheAreaAsTheFilesAndTheProcessorsSay) {
  const RebuildCase& c = GetParam();
  vpc::BoardConfig config;
  config.mp_processors = c.processors;
  config.cpu_platform_id = c.platform_id;
  Bench bench(config);
  const Bytes area = omf::BuildIntelUpdateArea(c.format, c.size, c.installed);
  WriteFlash(bench, FlashWithArea(bench, area));
  // File numbers start at 1, so files[0] becomes P6_INTEL.1.
  for (size_t i = 0; i < c.files.size(); ++i)
    bench.WriteDos("P6_INTEL." + std::to_string(i + 1), omf::Concatenate(c.files[i]));
  // Taken after WriteFlash, so that it holds the case's installed area and not the default one.
  const Bytes before = bench.Flash();

  const Outcome o = bench.Run({"/P6", "/Y"});

  EXPECT_EQ(o.status, 0) << o.out << o.err;
  if (!c.expected) {
    EXPECT_TRUE(o.out.ends_with("\nBIOS Microcode area not changed!\n")) << o.out;
    EXPECT_EQ(bench.Flash(), before);
    EXPECT_TRUE(o.Events("sector").empty());
    return;
  }
  Bytes want = FlashWithArea(bench, omf::BuildIntelUpdateArea(c.format, c.size, *c.expected));
  EXPECT_EQ(bench.Flash(), want);
  // Only the sector that holds the area.
  EXPECT_EQ(o.Sectors(), std::vector<int>{7});
  EXPECT_TRUE(o.out.ends_with("Updating Sector 07 /\n\nBIOS update done.\n")) << o.out;
}

const std::vector<uint32_t> k683 = {0x683};

// The rebuilt area starts with one update per MP table entry, in table order, even if that repeats
// it; installed updates for other processors follow while there is room. In
// AbsentProcessorsKeptInOrder, 0x686, 0x683, 0x681 with a newer 0x683 become 0x683, 0x686, 0x681.
// InstalledKeptWhenAsNew gives the file's update flags 0x82 in place of 0x02, so that a needless
// replacement by an equal revision would show in the bytes. In MatchedThroughTheExtendedTable the
// main signature 0x6A0 and flags 0x10 do not fit the board; only the table's entry for 0x683 with
// 0x02 does.
INSTANTIATE_TEST_SUITE_P(
    Scenario, Rebuild,
    ::testing::Values(RebuildCase{"NewerUpdateChosen",
                                  k683,
                                  1,
                                  1,
                                  0x2000,
                                  {Update(0x683, 0x10)},
                                  {{Update(0x683, 0x11)}},
                                  std::vector<Bytes>{Update(0x683, 0x11)}},
                      // Of the file's matching updates the highest revision wins.
                      RebuildCase{"HighestRevisionOfTheFile",
                                  k683,
                                  1,
                                  1,
                                  0x2000,
                                  {Update(0x683, 0x10)},
                                  {{Update(0x683, 0x12), Update(0x683, 0x13), Update(0x683, 0x11)}},
                                  std::vector<Bytes>{Update(0x683, 0x13)}},
                      RebuildCase{"InstalledKeptWhenAsNew",
                                  k683,
                                  1,
                                  1,
                                  0x2000,
                                  {Update(0x683, 0x10)},
                                  {{Update(0x683, 0x10, 0x02 | 0x80)}},
                                  std::nullopt},
                      RebuildCase{"InstalledKeptWhenNewer",
                                  k683,
                                  1,
                                  1,
                                  0x2000,
                                  {Update(0x683, 0x10)},
                                  {{Update(0x683, 0x0F)}},
                                  std::nullopt},
                      RebuildCase{"EachProcessorEntryGetsItsUpdate",
                                  {0x683, 0x683},
                                  1,
                                  1,
                                  0x2000,
                                  {},
                                  {{Update(0x683, 0x11)}},
                                  std::vector<Bytes>{Update(0x683, 0x11), Update(0x683, 0x11)}},
                      RebuildCase{
                          "MatchedThroughTheExtendedTable",
                          k683,
                          1,
                          1,
                          0x2000,
                          {Update(0x686, 0x02)},
                          {{Update(0x6A0, 0x05, 0x10, 2048, {{0x681, 0x02}, {0x683, 0x02}})}},
                          std::vector<Bytes>{
                              Update(0x6A0, 0x05, 0x10, 2048, {{0x681, 0x02}, {0x683, 0x02}}),
                              Update(0x686, 0x02)}},
                      // Installed updates of absent processors follow, in their old order.
                      RebuildCase{"AbsentProcessorsKeptInOrder",
                                  k683,
                                  1,
                                  1,
                                  0x2000,
                                  {Update(0x686, 0x03), Update(0x683, 0x10), Update(0x681, 0x01)},
                                  {{Update(0x683, 0x11)}},
                                  std::vector<Bytes>{Update(0x683, 0x11), Update(0x686, 0x03),
                                                     Update(0x681, 0x01)}},
                      // ... as far as they fit: two slots are both taken by the rebuild.
                      RebuildCase{"AbsentProcessorsKeptAsFarAsTheyFit",
                                  {0x683, 0x686},
                                  1,
                                  1,
                                  0x1000,
                                  {Update(0x681, 0x01), Update(0x683, 0x10)},
                                  {{Update(0x683, 0x11), Update(0x686, 0x04)}},
                                  std::vector<Bytes>{Update(0x683, 0x11), Update(0x686, 0x04)}},
                      RebuildCase{"SlotAreaRefusesAnotherSize",
                                  k683,
                                  1,
                                  1,
                                  0x2000,
                                  {Update(0x683, 0x10)},
                                  {{Update(0x683, 0x11, 0x02, 3072)}},
                                  std::nullopt},
                      RebuildCase{"FreeAreaTakesAnySize",
                                  k683,
                                  1,
                                  2,
                                  0x2000,
                                  {Update(0x683, 0x10)},
                                  {{Update(0x683, 0x11, 0x02, 3072)}},
                                  std::vector<Bytes>{Update(0x683, 0x11, 0x02, 3072)}},
                      // An erased slot before the installed update is neither matched nor
                      // kept as an update.
                      RebuildCase{"ErasedSlotsAreNoUpdates",
                                  k683,
                                  1,
                                  1,
                                  0x2000,
                                  {Erased(), Update(0x683, 0x10)},
                                  {{Update(0x683, 0x11)}},
                                  std::vector<Bytes>{Update(0x683, 0x11)}},
                      // Platform ID 2 needs flag bit 0x04.
                      RebuildCase{"PlatformFlagMissing",
                                  k683,
                                  2,
                                  1,
                                  0x2000,
                                  {},
                                  {{Update(0x683, 0x11, 0x02)}},
                                  std::nullopt},
                      RebuildCase{"PlatformFlagPresent",
                                  k683,
                                  2,
                                  1,
                                  0x2000,
                                  {},
                                  {{Update(0x683, 0x11, 0x04)}},
                                  std::vector<Bytes>{Update(0x683, 0x11, 0x04)}},
                      // A file that brings nothing new is passed by, and the next one's
                      // pass starts at the start of the area again.
                      RebuildCase{"SecondFileAfterOneWithNothingNew",
                                  k683,
                                  1,
                                  1,
                                  0x2000,
                                  {Update(0x683, 0x10), Update(0x686, 0x01)},
                                  {{Update(0x683, 0x0F)}, {Update(0x683, 0x11)}},
                                  std::vector<Bytes>{Update(0x683, 0x11), Update(0x686, 0x01)}},
                      RebuildCase{"FileWithABadFirstUpdateSkipped",
                                  k683,
                                  1,
                                  1,
                                  0x2000,
                                  {Update(0x683, 0x10)},
                                  {{Bytes(2048, 0x00)}, {Update(0x683, 0x11)}},
                                  std::vector<Bytes>{Update(0x683, 0x11)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The default board has an area, so the search ends with "done." and the missing file alone ends
// the run.
TEST(Scenario, P6WithoutAFileEndsWithExitCode1) {
  Bench bench;
  const Bytes before = bench.Flash();
  const Outcome o = bench.Run({"/P6", "/Y"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.ends_with("done.\n\nModuleupdatefile not found, exit program!\n")) << o.out;
  EXPECT_EQ(bench.Flash(), before);
}

// The microcode file is put in place although it is not reached: the run must then fail for want
// of an area and for no other reason.
TEST(Scenario, P6WithoutAnAreaEndsWithExitCode1) {
  Bench bench;
  WriteFlash(bench, FlashWithArea(bench, {}));
  PutInstalledMicrocode(bench);
  const Outcome o = bench.Run({"/P6", "/Y"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(
      o.out.ends_with("Searching for UpdateArea...\nP6 updatearea not found. Exit program.\n"))
      << o.out;
}

// The file has to bring something newer, here revision 0x11, for the run to get as far as the
// question; with nothing to change there would be nothing to ask. Without /Y the "n" is read from
// standard input, and it is not echoed in the output.
TEST(Scenario, P6AnsweredNoWritesNothing) {
  Bench bench;
  bench.WriteDos(kMicrocodeFile, MicrocodeUpdate(bench.config(), 0x11));
  const Outcome o = bench.Run({"/P6"}, "n\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.ends_with("Start reprogramming the flash memory (y/[n])? - BREAK -\n"));
  EXPECT_TRUE(o.Events("sector").empty());
}

// The family is in bits 8 to 11 of the signature: 0x52C gives 5, below the family 6 of 0x683. No
// microcode file is provided, and the message is still the one about the processor, so the check
// comes before the search for files.
TEST(Scenario, P6OnAProcessorOfEarlierFamilyIsRefused) {
  vpc::BoardConfig config;
  config.cpu_leaf1_eax = 0x52C;
  Bench bench(config);
  const Outcome o = bench.Run({"/P6", "/Y"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.ends_with(
      "\nBIOS Microcode update:\nERROR: - No valid CPU type found. Program aborted.\n"));
}

TEST(Scenario, P6OnAnotherVendorIsRefused) {
  // A foreign vendor and a processor without CPUID must end in the same message, which differs
  // from the one for an earlier Intel family. Each tweak gets a new configuration and a new bench,
  // so neither sees the other's change. The loop passes over a board that the current form cannot
  // run with `continue`, so that the other tweak is still tested.
  for (const auto& tweak : std::vector<std::function<void(vpc::BoardConfig&)>>{
           [](vpc::BoardConfig& c) { c.cpu_vendor = "CyrixInstead"; },
           [](vpc::BoardConfig& c) { c.cpu_has_cpuid = false; }}) {
    vpc::BoardConfig config;
    tweak(config);
    // vpc --x86 refuses a board without CPUID.
    if (!config.cpu_has_cpuid && CurrentForm() == Form::kX86) continue;
    Bench bench(config);
    const Outcome o = bench.Run({"/P6", "/Y"});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(o.out.ends_with("\nBIOS Microcode update:\nERROR: - Unrecognizable CPU type.\n"))
        << o.out;
  }
}

// ---------------------------------------------------------------------------
// The entry layout and the AMD area through /P6

// Two steppings, the first one's entry file missing and taken from its
// ".QRX" fallback: both entries from offset 16, the header's checksum
// rewritten, only the area's sector programmed.
TEST(Scenario, P6RebuildsTheEntryLayoutFromTheSteppingsFiles) {
  vpc::BoardConfig config;
  config.cpu_leaf1_eax = 0x686;
  // The order of this table is the order in which the files are loaded and the entries are laid
  // down, whatever the area held before: 0x686 comes first although only 0x683 was installed.
  config.mp_processors = {0x686, 0x683};
  Bench bench(config);
  const auto entry = [](uint16_t signature, size_t length) {
    return omf::BuildP6Entry(signature, omf::EntryContent(signature, length));
  };
  const Bytes installed = omf::BuildIntelEntryArea(0x400, std::vector<Bytes>{entry(0x683, 300)});
  WriteFlash(bench, FlashWithArea(bench, installed));
  // The file names carry the signature in four hex digits. There is deliberately no P6_0686.001,
  // so the run reports it on standard error, loads the .QRX file and still ends with status 0.
  bench.WriteDos("P6_0686.QRX", entry(0x686, 100));
  bench.WriteDos("P6_0683.001", entry(0x683, 60));

  const Outcome o = bench.Run({"/P6", "/Y"});

  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(o.Shows("2 CPU-steppings installed.\n")) << o.out;
  EXPECT_TRUE(
      o.Shows("\nTrying *.QRX ...\nLoading file: P6_0686.QRX...\n"
              "Loading file: P6_0683.001...\n"))
      << o.out;
  EXPECT_EQ(o.err, "P6_0686.001: No such file or directory\n");
  // The expectation begins as a copy of the installed area and is overwritten from the end of the
  // header on. Old bytes behind the two new entries are thus expected to stay as they were, not to
  // be erased.
  Bytes area = installed;
  size_t at = patcharea::kHeaderSize;
  for (const Bytes& e : {entry(0x686, 100), entry(0x683, 60)}) {
    std::copy(e.begin(), e.end(), area.begin() + static_cast<std::ptrdiff_t>(at));
    at += e.size();
  }
  // The checksum byte lies inside the range being summed, so it is cleared first; otherwise the
  // old value would enter the new sum.
  area[patcharea::Checksum] = 0;
  area[patcharea::Checksum] = SumComplement(ByteSum(area.data(), area.size()));
  EXPECT_EQ(bench.Flash(), FlashWithArea(bench, area));
  EXPECT_EQ(o.Sectors(), std::vector<int>{7});
}

// A newer patch for the processor's equivalence ID replaces its slot; the
// other slot and the block stay as they were.
TEST(Scenario, P6PutsTheNewerAmdPatchIntoTheProcessorsSlot) {
  vpc::BoardConfig config;
  config.cpu_vendor = "AuthenticAMD";
  // Leads to the slot in two steps: 0x0F4A is looked up as 0x004A, and the block's table turns
  // that into ID 0x4A00, which only the second slot's patch carries.
  config.cpu_leaf1_eax = 0x00000F4A;
  Bench bench(config);
  const omf::AmdBlock block{kAmdFamilyK8, 3, {{0x004A, 0x4A00}}, 0};
  const Bytes other = omf::BuildAmdPatch({0x20250101, 1, 0x5100});
  const Bytes mine_old = omf::BuildAmdPatch({0x20250101, 1, 0x4A00});
  // Differs from mine_old only in the first number, 0x20260101 against 0x20250101, so that number
  // alone makes it the newer one. The second number is 1 in both.
  const Bytes mine_new = omf::BuildAmdPatch({0x20260101, 1, 0x4A00});
  const Bytes installed = omf::BuildAmdArea(block, 4, std::vector<Bytes>{other, mine_old});
  WriteFlash(bench, FlashWithArea(bench, installed));
  // The file also contains `other`, unchanged, so the first slot keeps its bytes in any case and
  // the difference is confined to the second.
  bench.WriteDos("AMDCPUP.K8", omf::BuildAmdFamilyFile(block, std::vector<Bytes>{other, mine_new}));

  const Outcome o = bench.Run({"/P6", "/Y"});

  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(o.out.ends_with("BIOS update done.\n")) << o.out;
  // The block (the header's 16 bytes, then 18 for one table entry) is
  // followed by the slots.
  Bytes area = installed;
  // The slots start at 16 + 18 = 34, and one patch size further on is the second, where mine_old
  // stood. Unlike in the entry layout, no byte of the header is expected to change.
  std::copy(mine_new.begin(), mine_new.end(), area.begin() + 16 + 18 + amdpatch::kSize);
  EXPECT_EQ(bench.Flash(), FlashWithArea(bench, area));
  EXPECT_EQ(o.Sectors(), std::vector<int>{7});
}

// ---------------------------------------------------------------------------
// Bad microcode files are refused whole

// A bundle whose second update has a wrong checksum: the valid first one is
// not used either, the file is refused with its message and the area keeps
// the installed update.
TEST(Scenario, P6RefusesABundleWithOneBadUpdate) {
  vpc::BoardConfig config;
  config.mp_processors = {0x686, 0x683};
  Bench bench(config);
  Bytes bad = Update(0x683, 0x11);
  bad[ucode::kHeaderSize + 7] ^= 0x01;
  bench.WriteDos(kMicrocodeFile, omf::Concatenate(std::vector<Bytes>{Update(0x686, 0x05), bad}));
  const Bytes before = bench.Flash();

  const Outcome o = bench.Run({"/P6", "/Y"});

  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(
      o.out.ends_with("P6_INTEL.BIN . done.\n"
                      "ERROR: P6_INTEL.BIN - Invalid microcode update, file not used.\n"
                      "\nBIOS Microcode area not changed!\n"))
      << o.out;
  EXPECT_EQ(bench.Flash(), before);
  EXPECT_TRUE(o.Events("sector").empty());
}

// An area of one slot has no room for a longer equivalence block: growing
// it would push the processor's patch past the area's end.
TEST(Scenario, P6RefusesALongerAmdBlockInAnAreaOfOneSlot) {
  vpc::BoardConfig config;
  config.cpu_vendor = "AuthenticAMD";
  config.cpu_leaf1_eax = 0x00000F4A;
  Bench bench(config);
  const omf::AmdBlock installed_block{kAmdFamilyK8, 3, {{0x004A, 0x4A00}}, 0};
  const omf::AmdBlock file_block{kAmdFamilyK8, 4, {{0x004A, 0x4A00}, {0x0051, 0x5100}}, 0};
  const Bytes mine_old = omf::BuildAmdPatch({0x20250101, 1, 0x4A00});
  const Bytes mine_new = omf::BuildAmdPatch({0x20260101, 1, 0x4A00});
  WriteFlash(bench, FlashWithArea(bench, omf::BuildAmdArea(installed_block, 1,
                                                           std::vector<Bytes>{mine_old})));
  bench.WriteDos("AMDCPUP.K8", omf::BuildAmdFamilyFile(file_block, std::vector<Bytes>{mine_new}));
  const Bytes before = bench.Flash();

  const Outcome o = bench.Run({"/P6", "/Y"});

  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(o.out.ends_with("The EquivalenceBlock of the file does not fit the UpdateArea.\n"))
      << o.out;
  EXPECT_EQ(bench.Flash(), before);
  EXPECT_TRUE(o.Events("sector").empty());
}

// ---------------------------------------------------------------------------
// After a BIOS update

TEST(Scenario, BiosUpdateBringsTheMicrocodeUpToDateThenRestarts) {
  Bench bench;
  const Bytes update = BuildUpdate(bench, {});
  bench.WriteDos("BIOS.OMF", update);
  bench.WriteDos(kMicrocodeFile, MicrocodeUpdate(bench.config(), 0x11));
  const Outcome o = bench.Run({"BIOS.OMF"}, "y\ny\n");
  EXPECT_EQ(o.status, 240) << o.out << o.err;
  std::vector<int> sectors;
  // The BIOS update programs sectors 0 to 15 in order, and the microcode step then programs sector
  // 7 a second time for the area, which makes 17 events.
  for (int s = 0; s < 16; ++s) sectors.push_back(s);
  sectors.push_back(7);
  EXPECT_EQ(o.Sectors(), sectors);
  Bytes want = ContentOf(update);
  // The update appears twice because the default board has two processors and each MP table entry
  // gets its own copy. The area is laid over the update file's content, not over the flash the
  // board started with, since the microcode step works on what has just been programmed.
  const Bytes area =
      omf::BuildIntelUpdateArea(1, vpc::kDefaultPatchAreaSize,
                                std::vector<Bytes>{MicrocodeUpdate(bench.config(), 0x11),
                                                   MicrocodeUpdate(bench.config(), 0x11)});
  std::copy(area.begin(), area.end(), want.begin() + *vpc::DefaultPatchAreaOffset(bench.config()));
  EXPECT_EQ(bench.Flash(), want);
  EXPECT_NE(
      o.out.find("Restore OEM Data Area.\n\nBIOS Microcode update:\n"
                 "Searching for UpdateArea...done.\n\nLoading updatefile P6_INTEL.BIN . done.\n"),
      std::string::npos)
      << o.out;
}

// The microcode step comes after the flash has been written, so its failure does not undo the
// update: the flash holds the new content in full, but the status is 1 in place of the 240 of a
// run that reaches the restart.
TEST(Scenario, BiosUpdateWithoutAMicrocodeFileStopsBeforeTheRestart) {
  Bench bench;
  const Bytes update = BuildUpdate(bench, {});
  bench.WriteDos("BIOS.OMF", update);
  const Outcome o = bench.Run({"BIOS.OMF"}, "y\ny\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.ends_with("\nModuleupdatefile not found, exit program!\n")) << o.out;
  EXPECT_EQ(bench.Flash(), ContentOf(update));
}

TEST(Scenario, NoP6LeavesTheAreaOfTheUpdateAsItIs) {
  Bench bench;
  const Bytes update = BuildUpdate(bench, {});
  bench.WriteDos("BIOS.OMF", update);
  // A newer update lies ready on the diskette, so the area can only stay as it is because of
  // /NOP6. The 16 sector events confirm it: a microcode step would have added a seventeenth.
  bench.WriteDos(kMicrocodeFile, MicrocodeUpdate(bench.config(), 0x11));
  const Outcome o = bench.Run({"BIOS.OMF", "/NOP6"}, "y\ny\n");
  EXPECT_EQ(o.status, 240);
  EXPECT_EQ(o.Events("sector").size(), 16u);
  EXPECT_EQ(bench.Flash(), ContentOf(update));
  EXPECT_EQ(o.out.find("BIOS Microcode update:"), std::string::npos);
}

}  // namespace
}  // namespace scenario
