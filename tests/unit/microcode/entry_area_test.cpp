// The entry layout (format 0): the steppings to load, the "P6_" entry files
// and their "QRX" fallback, the checks of each file and the rebuilt area.

#include "microcode/entry_area.h"

#include <gtest/gtest.h>

#include "formats/microcode.h"
#include "lib/microcode.h"
#include "unit/microcode/microcode_rig.h"

namespace mctest {
namespace {

constexpr uint16_t kAreaSize = 0x400;

// The length counts the content without the entry's own header. The content is derived from
// signature and length, so a mix-up of entries shows in a comparison.
Bytes Entry(uint16_t signature, size_t length) {
  return omf::BuildP6Entry(signature, omf::EntryContent(signature, length));
}

struct EntryRun {
  std::optional<vpc::Ending> ending;
  // Kept apart because a file that can't be opened is reported on the error stream, not among the
  // normal messages.
  std::string out, err;
  Bytes area;
  std::vector<int> sectors;
};

// ROMSMITH.EXE with `args` on a board of `processors` (the boot processor's
// signature first) whose area holds `installed`.
EntryRun RunWithEntries(std::vector<uint32_t> processors, const std::vector<Bytes>& installed,
                        const std::vector<std::pair<std::string, Bytes>>& files,
                        std::vector<std::string> args, std::string answers = {},
                        uint16_t size = kAreaSize) {
  vpc::BoardConfig config;
  // The boot processor's signature has to agree with the first in the list, which therefore must
  // not be empty.
  config.cpu_leaf1_eax = processors[0];
  config.mp_processors = processors;
  test::TestMachine tm(BoardWithArea(config, omf::BuildIntelEntryArea(size, installed)),
                       std::move(answers));
  for (const auto& [name, bytes] : files) tm.dir().Write(name, bytes);
  // The program's name goes in front as argument 0, so the tests pass only the options.
  args.insert(args.begin(), "ROMSMITH.EXE");
  EntryRun r;
  r.ending = tm.Main(args);
  r.out = tm.out();
  r.err = tm.err();
  const uint32_t at = *vpc::DefaultPatchAreaOffset(config);
  const Bytes& flash = tm.pc().api().chip().content();
  // Reads from the chip as many bytes as the area was built with.
  r.area.assign(flash.begin() + at, flash.begin() + at + size);
  for (const auto& e : tm.Events("sector")) r.sectors.push_back(e["number"]);
  return r;
}

// The area after a rebuild: the entries from offset 16 over what it held,
// the header and its checksum rewritten.
Bytes Rebuilt(const std::vector<Bytes>& installed, const std::vector<Bytes>& loaded) {
  // Begins with the installed area, since a rebuild does not erase it: where the loaded entries
  // are shorter, bytes of the old ones remain behind them. It always uses kAreaSize, and the
  // loaded entries must fit, as the copy below has no bound.
  Bytes area = omf::BuildIntelEntryArea(kAreaSize, installed);
  size_t at = patcharea::kHeaderSize;
  for (const Bytes& e : loaded) {
    std::copy(e.begin(), e.end(), area.begin() + static_cast<std::ptrdiff_t>(at));
    at += e.size();
  }
  // The old checksum must not be counted in the sum, so it is cleared first. The complement then
  // makes the bytes of the whole area add up to 0.
  area[patcharea::Checksum] = 0;
  area[patcharea::Checksum] = SumComplement(ByteSum(area.data(), area.size()));
  return area;
}

const std::string kLoaded686 = "Loading file: P6_0686.001...\n";

TEST(EntryRebuild, TwoProcessorsOfOneSteppingLoadOneEntry) {
  // The installed entry is longer than the new one, so part of it is still in the area after the
  // rebuild, as Rebuilt expects.
  const std::vector<Bytes> installed = {Entry(0x683, 300)};
  const EntryRun r = RunWithEntries({0x686, 0x686}, installed, {{"P6_0686.001", Entry(0x686, 100)}},
                                    {"/P6", "/Y"});
  ASSERT_TRUE(r.ending);
  EXPECT_EQ(r.ending->code, 0) << r.out;
  // Load line and warning follow each other directly, which shows that the second processor caused
  // no second load.
  EXPECT_NE(r.out.find("done.\n" + kLoaded686 + "     WARNING"), std::string::npos) << r.out;
  // The count of steppings is printed only when there is more than one.
  EXPECT_EQ(r.out.find("CPU-steppings"), std::string::npos);
  EXPECT_EQ(r.area, Rebuilt(installed, {Entry(0x686, 100)}));
  EXPECT_EQ(r.sectors, std::vector<int>{7});
}

TEST(EntryRebuild, TwoSteppingsAreCountedAndLoadedInTableOrder) {
  const EntryRun r = RunWithEntries(
      {0x686, 0x683}, {}, {{"P6_0686.001", Entry(0x686, 100)}, {"P6_0683.001", Entry(0x683, 60)}},
      {"/P6", "/Y"});
  ASSERT_TRUE(r.ending);
  EXPECT_EQ(r.ending->code, 0);
  EXPECT_NE(
      r.out.find("2 CPU-steppings installed.\n" + kLoaded686 + "Loading file: P6_0683.001...\n"),
      std::string::npos)
      << r.out;
  // The entries lie in the order of the processors, 0x686 before 0x683, and not sorted by
  // signature.
  EXPECT_EQ(r.area, Rebuilt({}, {Entry(0x686, 100), Entry(0x683, 60)}));
}

// Installed entries of absent steppings are loaded again after the present
// ones, highest first, while the list stays as long as the longer of the
// two lists.
TEST(EntryRebuild, InstalledEntriesOfAbsentSteppingsFollow) {
  // Two entries are installed against one stepping present, so the list has room for two. After
  // 0x686 comes 0x683, the higher of the absent ones, and 0x681 is dropped although its file is
  // there.
  const std::vector<Bytes> installed = {Entry(0x681, 40), Entry(0x683, 40)};
  const EntryRun r = RunWithEntries({0x686}, installed,
                                    {{"P6_0686.001", Entry(0x686, 100)},
                                     {"P6_0683.001", Entry(0x683, 50)},
                                     {"P6_0681.001", Entry(0x681, 30)}},
                                    {"/P6", "/Y"});
  ASSERT_TRUE(r.ending);
  EXPECT_EQ(r.ending->code, 0);
  EXPECT_NE(r.out.find(kLoaded686 + "Loading file: P6_0683.001...\n     WARNING"),
            std::string::npos)
      << r.out;
  // The second entry comes from its file with 50 bytes of content, not from the installed one with
  // 40.
  EXPECT_EQ(r.area, Rebuilt(installed, {Entry(0x686, 100), Entry(0x683, 50)}));
}

// The fallback name has no platform digit.
TEST(EntryRebuild, QrxFileWhenTheEntryFileIsMissing) {
  const EntryRun r =
      RunWithEntries({0x686}, {}, {{"P6_0686.QRX", Entry(0x686, 100)}}, {"/P6", "/Y"});
  ASSERT_TRUE(r.ending);
  EXPECT_EQ(r.ending->code, 0);
  EXPECT_NE(r.out.find("\nTrying *.QRX ...\nLoading file: P6_0686.QRX...\n"), std::string::npos)
      << r.out;
  // The failed first attempt is still reported, but it doesn't end the run.
  EXPECT_EQ(r.err, "P6_0686.001: No such file or directory\n");
  EXPECT_EQ(r.area, Rebuilt({}, {Entry(0x686, 100)}));
}

TEST(EntryRebuild, NeitherFileMeansNothingIsProgrammed) {
  const std::vector<Bytes> installed = {Entry(0x683, 30)};
  const EntryRun r = RunWithEntries({0x686}, installed, {}, {"/P6", "/Y"});
  ASSERT_TRUE(r.ending);
  // Missing files are no failure for the exit code; the run ends with 0 and leaves the flash
  // alone.
  EXPECT_EQ(r.ending->code, 0);
  EXPECT_TRUE(r.out.ends_with("\nTrying *.QRX ...\n")) << r.out;
  EXPECT_EQ(r.err,
            "P6_0686.001: No such file or directory\nP6_0686.QRX: No such file or directory\n");
  EXPECT_EQ(r.area, omf::BuildIntelEntryArea(kAreaSize, installed));
  EXPECT_TRUE(r.sectors.empty());
}

struct FaultCase {
  const char* name;
  Bytes file;
  uint16_t size;
  // Text expected directly after the load line, which is printed before the file is checked.
  std::string shows;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class EntryFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EntryFault, EndsTheRunAndProgramsNothing) {
  const FaultCase& c = GetParam();
  const EntryRun r =
      RunWithEntries({0x686}, {}, {{"P6_0686.001", c.file}}, {"/P6", "/Y"}, {}, c.size);
  ASSERT_TRUE(r.ending);
  EXPECT_EQ(r.ending->code, 1);
  EXPECT_TRUE(r.out.ends_with(kLoaded686 + c.shows)) << r.out;
  // Only the sectors are checked, because without a programmed sector the flash keeps its content.
  EXPECT_TRUE(r.sectors.empty());
}

// Works on a copy, so calls can be nested to change several bytes, as the size case does.
Bytes Changed(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

// In the size case byte 8, the low byte of the length, goes from 100 to 99. That lowers the sum by
// 1, so byte 15 is raised by 1; otherwise the checksum message would come first and hide the size
// check.
INSTANTIATE_TEST_SUITE_P(
    Microcode, EntryFault,
    ::testing::Values(
        FaultCase{"Checksum", Changed(Entry(0x686, 100), 40, 0x11), kAreaSize,
                  "ERROR: P6_0686.001- Checksum not zero.\n"},
        // A length one short, with the sum made good again.
        FaultCase{"Size", Changed(Changed(Entry(0x686, 100), 8, 99), 15, Entry(0x686, 100)[15] + 1),
                  kAreaSize, "ERROR: P6_0686.001- Incorrect filesize.\n"},
        // Longer than the area: nothing is written past it, then refused.
        FaultCase{"LongerThanTheArea", Entry(0x686, 0x500), kAreaSize,
                  "ERROR: P6_0686.001- Updatesize exceeds limits of Flash Device.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls the two functions directly, because the bytes behind the area in the work area can't be
// seen from a run of the whole program.
TEST(EntryRebuild, AnEntryLongerThanTheAreaWritesNothingPastIt) {
  vpc::BoardConfig config;
  config.cpu_leaf1_eax = 0x686;
  config.mp_processors = std::vector<uint32_t>{0x686};
  Rig rig(BoardWithArea(config, omf::BuildIntelEntryArea(kAreaSize, {})));
  ASSERT_TRUE(rig.ready);
  rig.File("P6_0686.001", Entry(0x686, 0x500));
  // First address behind the area within the installed image in WorkArea7M.
  const uint32_t end =
      rig.run().WorkArea7M + kHeaderSize + *vpc::DefaultPatchAreaOffset(config) + kAreaSize;
  // An entry of more than 0x500 bytes copied whole from offset 16 would pass the end of the 0x400
  // area by more than 0x100 bytes, well inside the 0x200 watched here.
  const Bytes after = rig.tm.Get(end, 0x200);
  ASSERT_TRUE(rig.Call([](::Run& run) {
    // Has to come first, as it fills the list of installed entries for the rebuild.
    ReadEntryArea(run, run.WorkArea7M);
    RebuildEntryArea(run);
  }));
  EXPECT_EQ(rig.tm.Get(end, 0x200), after);
}

TEST(EntryRebuild, EverythingInstalledWithUEndsWithExitCode0) {
  const std::vector<Bytes> installed = {Entry(0x686, 30), Entry(0x683, 30)};
  // No entry files are given, so a run that went on to load them would show it in its output.
  const EntryRun r = RunWithEntries({0x686, 0x683}, installed, {}, {"/P6", "/U", "/Y"});
  ASSERT_TRUE(r.ending);
  EXPECT_EQ(r.ending->code, 0);
  EXPECT_TRUE(r.out.ends_with(
      "done.\n2 CPU-steppings installed.\nThe Microcode updates are already installed.\n"))
      << r.out;
  EXPECT_TRUE(r.sectors.empty());
}

TEST(EntryRebuild, EverythingInstalledAsksBeforeGoingOn) {
  const std::vector<Bytes> installed = {Entry(0x686, 30)};
  // The first answer goes to an earlier question, the second declines to continue; this needs the
  // run to have neither /U nor /Y.
  const EntryRun no = RunWithEntries({0x686}, installed, {}, {"/P6"}, "y\nn\n");
  ASSERT_TRUE(no.ending);
  EXPECT_EQ(no.ending->code, 1);
  EXPECT_TRUE(
      no.out.ends_with("The Microcode updates are already installed.\n"
                       "Continue updating P6 Patch Area (y/[n])? - BREAK -\n"))
      << no.out;

  // With /FACTORY a single answer is enough: the load line follows the message directly, so the
  // question about continuing is not asked, and the installed entry is replaced.
  const EntryRun factory = RunWithEntries({0x686}, installed, {{"P6_0686.001", Entry(0x686, 40)}},
                                          {"/P6", "/FACTORY"}, "y\n");
  ASSERT_TRUE(factory.ending);
  EXPECT_EQ(factory.ending->code, 0);
  EXPECT_NE(factory.out.find("already installed.\n" + kLoaded686), std::string::npos)
      << factory.out;
  EXPECT_EQ(factory.area, Rebuilt(installed, {Entry(0x686, 40)}));
}

// More entries than the list holds: the first 16 count.
TEST(EntryArea, SixteenEntriesAtMost) {
  std::vector<Bytes> installed;
  // Signatures 0x600 to 0x613, each with only 8 bytes of content so that all twenty fit into the
  // area.
  for (uint16_t i = 0; i < 20; ++i) installed.push_back(Entry(static_cast<uint16_t>(0x600 + i), 8));
  vpc::BoardConfig config;
  Rig rig(BoardWithArea(config, omf::BuildIntelEntryArea(kAreaSize, installed)));
  ASSERT_TRUE(rig.ready);
  int found = 0;
  ASSERT_FALSE(rig.Call([&](::Run& run) { found = ReadEntryArea(run, run.WorkArea7M); }));
  // The result only says that entries were found; it is not their number.
  EXPECT_EQ(found, 1);
  // Each list value is the signature with 0x1000 added, so 0x600 is stored as 0x1600. The order is
  // that of the area.
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(rig.run().Mc.InstalledEntryList[i], 0x1600u + i) << i;
}

}  // namespace
}  // namespace mctest
