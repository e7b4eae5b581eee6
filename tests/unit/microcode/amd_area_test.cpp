// The AMD patch area: the file chosen and read, the processor's slot, the
// equivalence block taken over or grown, and the area programmed byte for
// byte.

#include "microcode/amd_area.h"

#include <gtest/gtest.h>

#include "formats/microcode.h"
#include "lib/microcode.h"
#include "unit/microcode/microcode_rig.h"

namespace mctest {
namespace {

constexpr uint16_t kCpu = 0x004A;  // AmdCpuId of CPUID leaf 1 EAX 0x00000F4A
// Equivalence number that the default table of Block gives to kCpu. A patch belongs to the
// processor when it carries the number found through the table, so kOther marks patches that must
// be left alone.
constexpr uint16_t kMine = 0x4A00;
constexpr uint16_t kOther = 0x5100;

// The date decides which of two patches is newer. The id does not: a file patch with the installed
// date but id 7 still counts as up to date.
Bytes Patch(uint16_t equivalence, uint32_t date, uint32_t id = 1) {
  return omf::BuildAmdPatch({date, id, equivalence});
}
Bytes Erased() { return Bytes(amdpatch::kSize, 0xFF); }

// The length stays 0 except where a test wants a block longer than its table needs, such as 30
// bytes. A table of one entry makes a block of 18 bytes, and two more entries add 8.
omf::AmdBlock Block(uint32_t revision, std::vector<omf::AmdCpuEntry> table = {{kCpu, kMine}},
                    uint16_t length = 0, uint8_t family = kAmdFamilyK8) {
  return {family, revision, std::move(table), length};
}

struct AmdRun {
  std::optional<vpc::Ending> ending;
  std::string out;
  Bytes area;  // as long as the area built
  std::vector<int> sectors;
};

// Runs the whole program on a board with the given area and files, then reads the area back from
// the flash chip. An offset of 0 means the board's default place, so an area at flash offset 0
// can't be asked for.
AmdRun RunAmd(const Bytes& area, const std::vector<std::pair<std::string, Bytes>>& files,
              uint32_t at = 0) {
  vpc::BoardConfig config;
  config.cpu_vendor = "AuthenticAMD";
  // The processor that kCpu stands for; the two constants must be changed together.
  config.cpu_leaf1_eax = 0x00000F4A;
  test::TestMachine tm(BoardWithArea(config, area, at), {});
  for (const auto& [name, bytes] : files) tm.dir().Write(name, bytes);
  AmdRun r;
  r.ending = tm.Main({"ROMSMITH.EXE", "/P6", "/Y"});
  r.out = tm.out();
  const uint32_t where = at != 0 ? at : *vpc::DefaultPatchAreaOffset(config);
  // Taken from the chip after the run, so the result is what was really programmed and not a
  // buffer in memory.
  const Bytes& flash = tm.pc().api().chip().content();
  r.area.assign(flash.begin() + where, flash.begin() + where + area.size());
  for (const auto& e : tm.Events("sector")) r.sectors.push_back(e["number"]);
  return r;
}

// Always four slots, however many patches are passed. An area is 16 header bytes, the block and 4
// times 2048 bytes, which makes 8226 with a block of 18.
Bytes Area(const omf::AmdBlock& block, const std::vector<Bytes>& slots) {
  return omf::BuildAmdArea(block, 4, slots);
}
// The family comes from the block and not from this function's name: some tests build K7 files
// with it.
Bytes K8(const omf::AmdBlock& block, const std::vector<Bytes>& patches) {
  return omf::BuildAmdFamilyFile(block, patches);
}

struct MergeCase {
  const char* name;
  Bytes area;
  std::vector<std::pair<std::string, Bytes>> files;
  // Only the end of the output is compared, as earlier messages are of no interest to these cases.
  std::string ends_with;
  std::optional<Bytes> result;  // the area afterwards; nullopt: unchanged
};
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class AmdMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(AmdMerge, ProgramsTheAreaAsTheFileSays) {
  const MergeCase& c = GetParam();
  const AmdRun r = RunAmd(c.area, c.files);
  // Main must have ended the run before its exit code can be read on the next line.
  ASSERT_TRUE(r.ending);
  EXPECT_EQ(r.ending->code, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with(c.ends_with)) << r.out;
  EXPECT_EQ(r.area, c.result.value_or(c.area));
  // Sector 7 holds the default area. Where nothing changes, no sector may be programmed at all,
  // not even with its old content.
  EXPECT_EQ(r.sectors, c.result ? std::vector<int>{7} : std::vector<int>{});
}

// The area with its slots replaced; the block as given.
Bytes Expect(const Bytes& area, size_t block_length,
             const std::vector<std::pair<int, Bytes>>& slots) {
  // Slot i starts at 16 + block_length + i * 2048, so with a block of 18 bytes slot 1 begins at
  // 2082. The block length must be that of the area, or the patch lands between two slots.
  Bytes b = area;
  for (const auto& [i, patch] : slots)
    std::copy(patch.begin(), patch.end(), b.begin() + 16 + block_length + i * amdpatch::kSize);
  return b;
}

const std::string kDone = "BIOS update done.\n";
const std::string kUpToDate = "The microcode is up-to-date.\n";

// A block of revision 3 whose length (30) is more than its table needs.
const omf::AmdBlock kLongBlock = Block(3, {{kCpu, kMine}}, 30);

// Builds the area expected when the file's block is later but fits into the 30 bytes of the old
// one. The new block overwrites the start of the old, and what it doesn't reach stays as it was.
Bytes LaterShortBlockResult() {
  Bytes area = Area(kLongBlock, {Patch(kMine, 0x20250101)});
  const Bytes file_block = omf::EncodeAmdBlock(Block(5, {{0x0033, 0x3300}, {kCpu, kMine}}), 1);
  std::copy(file_block.begin(), file_block.end(), area.begin() + 16);
  // The slots are located through this length. Without restoring it they would be looked for too
  // early, while the patches still begin at 16 + 30 = 46.
  StoreLe16(&area[16 + amdblock::Length], 30);  // the area block keeps its length
  const Bytes patch = Patch(kMine, 0x20260101);
  std::copy(patch.begin(), patch.end(), area.begin() + 16 + 30);
  return area;
}

// The file block is 8 bytes longer: the first slot is given up, the others
// move up behind it, the processor's patch (second slot) lands in the new
// first one, and the area's last 2040 bytes are erased.
Bytes LongerBlockResult() {
  // Three table entries make a block of 26 bytes against the installed 18, so the first slot moves
  // from offset 34 to 42.
  const omf::AmdBlock file_block = Block(5, {{0x0033, 0x3300}, {0x0034, 0x3400}, {kCpu, kMine}});
  Bytes area = Area(Block(3), {Patch(kOther, 0x20250101), Patch(kMine, 0x20250101),
                               Patch(0x6000, 0x20250101), Patch(0x7000, 0x20250101)});
  const Bytes encoded = omf::EncodeAmdBlock(file_block, 1);
  // Starts out erased, so that the bytes behind the last moved slot need no further step.
  Bytes want(area.size(), 0xFF);
  std::copy(area.begin(), area.begin() + 16, want.begin());
  std::copy(encoded.begin(), encoded.end(), want.begin() + 16);
  const Bytes patch = Patch(kMine, 0x20260101);
  // The processor's patch was in the second slot, which becomes the first, and the file's newer
  // patch takes its place there.
  std::copy(patch.begin(), patch.end(), want.begin() + 16 + encoded.size());
  const size_t old_first = 16 + omf::EncodeAmdBlock(Block(3), 0).size();
  // Moves the old third and fourth slots to the new second and third. The third then ends at 42 +
  // 3 * 2048 = 6186, which leaves 2040 of the 8226 bytes erased.
  std::copy(area.begin() + old_first + 2 * amdpatch::kSize,
            area.begin() + old_first + 4 * amdpatch::kSize,
            want.begin() + 16 + encoded.size() + amdpatch::kSize);
  return want;
}

// Each case pairs an installed area with the files in the directory. Exit code 0 is expected in
// all of them, also where the microcode is missing, up to date or refused for lack of room. In the
// first case the file has newer patches for both slots, yet only the processor's own changes. The
// refused block is 2049 bytes longer than the installed one, a single byte more than a slot holds.
INSTANTIATE_TEST_SUITE_P(
    Microcode, AmdMerge,
    ::testing::Values(
        MergeCase{
            "NewerPatchReplacesTheProcessorsSlot",
            Area(Block(3), {Patch(kOther, 0x20250101), Patch(kMine, 0x20250101)}),
            {{"AMDCPUP.K8", K8(Block(3), {Patch(kOther, 0x20260101), Patch(kMine, 0x20260101)})}},
            kDone,
            Expect(Area(Block(3), {Patch(kOther, 0x20250101), Patch(kMine, 0x20250101)}), 18,
                   {{1, Patch(kMine, 0x20260101)}})},
        MergeCase{"ProcessorNotInTheAreasTable",
                  Area(Block(3, {{0x0050, kOther}}), {Patch(kOther, 0x20250101)}),
                  {{"AMDCPUP.K8", K8(Block(3), {Patch(kMine, 0x20260101)})}},
                  "Microcode is not available.\n",
                  std::nullopt},
        // No slot of the processor's: the first slot takes the patch,
        // whatever it held.
        MergeCase{"NoInstalledPatchGoesIntoTheFirstSlot",
                  Area(Block(3), {Patch(kOther, 0x20250101), Erased()}),
                  {{"AMDCPUP.K8", K8(Block(3), {Patch(kMine, 0x20240101)})}},
                  kDone,
                  Expect(Area(Block(3), {Patch(kOther, 0x20250101), Erased()}), 18,
                         {{0, Patch(kMine, 0x20240101)}})},
        MergeCase{"SameDateIsUpToDate",
                  Area(Block(3), {Patch(kMine, 0x20250101)}),
                  {{"AMDCPUP.K8", K8(Block(3), {Patch(kMine, 0x20250101, 7)})}},
                  kUpToDate,
                  std::nullopt},
        // Lower halves first: 0x00010002 is later than 0x00090001.
        MergeCase{"LowerHalvesFirst",
                  Area(Block(3), {Patch(kMine, 0x00090001)}),
                  {{"AMDCPUP.K8", K8(Block(3), {Patch(kMine, 0x00010002)})}},
                  kDone,
                  Expect(Area(Block(3), {Patch(kMine, 0x00090001)}), 18,
                         {{0, Patch(kMine, 0x00010002)}})},
        // Equal lower halves: the upper ones decide.
        MergeCase{"UpperHalvesDecideOnEqualLowerOnes",
                  Area(Block(3), {Patch(kMine, 0x00020005)}),
                  {{"AMDCPUP.K8", K8(Block(3), {Patch(kMine, 0x00010005)})}},
                  kUpToDate,
                  std::nullopt},
        MergeCase{"LaterBlockNotLongerKeepsTheAreasLength",
                  Area(kLongBlock, {Patch(kMine, 0x20250101)}),
                  {{"AMDCPUP.K8",
                    K8(Block(5, {{0x0033, 0x3300}, {kCpu, kMine}}), {Patch(kMine, 0x20260101)})}},
                  kDone,
                  LaterShortBlockResult()},
        // A later block alone is not programmed.
        MergeCase{"LaterBlockWithoutANewerPatch",
                  Area(kLongBlock, {Patch(kMine, 0x20250101)}),
                  {{"AMDCPUP.K8", K8(Block(5), {Patch(kMine, 0x20250101)})}},
                  kUpToDate,
                  std::nullopt},
        MergeCase{"LongerBlockGivesUpTheFirstSlot",
                  Area(Block(3), {Patch(kOther, 0x20250101), Patch(kMine, 0x20250101),
                                  Patch(0x6000, 0x20250101), Patch(0x7000, 0x20250101)}),
                  {{"AMDCPUP.K8", K8(Block(5, {{0x0033, 0x3300}, {0x0034, 0x3400}, {kCpu, kMine}}),
                                     {Patch(kMine, 0x20260101)})}},
                  kDone,
                  LongerBlockResult()},
        // A growth of more than one slot has no room.
        MergeCase{
            "BlockLongerByMoreThanASlotIsRefused",
            Area(Block(3), {Patch(kMine, 0x20250101)}),
            {{"AMDCPUP.K8", K8(Block(5, {{kCpu, kMine}}, 18 + 2049), {Patch(kMine, 0x20260101)})}},
            "The EquivalenceBlock of the file does not fit the UpdateArea.\n",
            std::nullopt},
        // AMDCPUP.ALL of a K7 block and a K8 block: a K8 area takes the second.
        MergeCase{"AllFileSecondBlock",
                  Area(Block(3), {Patch(kMine, 0x20250101)}),
                  {{"AMDCPUP.ALL",
                    omf::BuildAmdAllBlocks(std::vector<omf::AmdBlockWithPatches>{
                        {Block(9, {{kCpu, kMine}}, 0, kAmdFamilyK7), {Patch(kMine, 0x20300101)}},
                        {Block(3), {Patch(kOther, 0x20260101), Patch(kMine, 0x20260102)}}})}},
                  kDone,
                  Expect(Area(Block(3), {Patch(kMine, 0x20250101)}), 18,
                         {{0, Patch(kMine, 0x20260102)}})},
        MergeCase{"AllFilePlainPatches",
                  Area(Block(3), {Patch(kOther, 0x1), Patch(kMine, 0x1)}),
                  {{"AMDCPUP.ALL", omf::BuildAmdAllPlain(std::vector<Bytes>{
                                       Patch(kOther, 0x20260101), Patch(kMine, 0x20260101)})}},
                  kDone,
                  Expect(Area(Block(3), {Patch(kOther, 0x1), Patch(kMine, 0x1)}), 18,
                         {{1, Patch(kMine, 0x20260101)}})},
        // The area's family chooses K8 over K7 and K7 over ALL.
        MergeCase{
            "TheFamilysOwnFileFirst",
            Area(Block(3), {Patch(kMine, 0x20250101)}),
            {{"AMDCPUP.K7", K8(Block(3, {{kCpu, kMine}}, 0, kAmdFamilyK7), {})},
             {"AMDCPUP.ALL", omf::BuildAmdAllPlain(std::vector<Bytes>{Patch(kMine, 0x20300101)})},
             {"AMDCPUP.K8", K8(Block(3), {Patch(kMine, 0x20260101)})}},
            kDone,
            Expect(Area(Block(3), {Patch(kMine, 0x20250101)}), 18,
                   {{0, Patch(kMine, 0x20260101)}})}),
    [](const auto& info) { return std::string(info.param.name); });

struct FileFaultCase {
  const char* name;
  std::vector<std::pair<std::string, Bytes>> files;
  // Begins behind the file's name for most faults, so the comparison does not depend on how the
  // name is shown.
  std::string ends_with;
};
void PrintTo(const FileFaultCase& c, std::ostream* os) { *os << c.name; }

class AmdFileFault : public ::testing::TestWithParam<FileFaultCase> {};

TEST_P(AmdFileFault, EndsWithExitCode1AndProgramsNothing) {
  const FileFaultCase& c = GetParam();
  // Holds an older patch than the files offer, so an accepted file would alter it and the
  // comparison below would fail.
  const Bytes area = Area(Block(3), {Patch(kMine, 0x20250101)});
  const AmdRun r = RunAmd(area, c.files);
  ASSERT_TRUE(r.ending);
  EXPECT_EQ(r.ending->code, 1);
  EXPECT_TRUE(r.out.ends_with(c.ends_with)) << r.out;
  EXPECT_EQ(r.area, area);
  // An unchanged area alone would not rule out that the same bytes were programmed again.
  EXPECT_TRUE(r.sectors.empty());
}

// Takes its argument by value, so the caller's bytes stay whole. The count must not exceed the
// size, or the unsigned subtraction wraps round to a huge length.
Bytes Cut(Bytes b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

Bytes BadHeaderSum() {
  Bytes b = K8(Block(3), {Patch(kMine, 0x20260101)});
  // One byte is raised by 1 with nothing adjusted to match, so the sum no longer comes out right.
  ++b[3];
  return b;
}

// Damage is told apart from a wrong family: an undamaged file with only a K7 block gives the
// mismatch message. In the last case the K7 block is complete and the cut removes the final 100
// bytes of the K8 patch, so the fault lies in the part meant for this area.
INSTANTIATE_TEST_SUITE_P(
    Microcode, AmdFileFault,
    ::testing::Values(
        FileFaultCase{"NoFile", {}, "\nAMD microcode updatefile not found.\n"},
        FileFaultCase{"HeaderSum", {{"AMDCPUP.K8", BadHeaderSum()}}, " file is corrupt.\n"},
        // Shorter than its block and patch count say: nothing past it is read.
        FileFaultCase{"ShorterThanItsPatches",
                      {{"AMDCPUP.K8", Cut(K8(Block(3), {Patch(kMine, 0x20260101)}), 1)}},
                      " file is corrupt.\n"},
        FileFaultCase{"ShorterThanItsBlock",
                      {{"AMDCPUP.K8", Cut(K8(Block(3), {}), 10)}},
                      " file is corrupt.\n"},
        FileFaultCase{"FamilyMismatch",
                      {{"AMDCPUP.ALL", K8(Block(3, {{kCpu, kMine}}, 0, kAmdFamilyK7), {})}},
                      " CPU family mismatch.\n"},
        FileFaultCase{"AllWithOneBlockOfTheOtherFamily",
                      {{"AMDCPUP.ALL", omf::BuildAmdAllBlocks(std::vector<omf::AmdBlockWithPatches>{
                                           {Block(3, {{kCpu, kMine}}, 0, kAmdFamilyK7),
                                            {Patch(kMine, 0x20260101)}}})}},
                      " CPU family mismatch.\n"},
        FileFaultCase{
            "AllWithATruncatedSecondBlock",
            {{"AMDCPUP.ALL", Cut(omf::BuildAmdAllBlocks(std::vector<omf::AmdBlockWithPatches>{
                                     {Block(3, {{kCpu, kMine}}, 0, kAmdFamilyK7), {}},
                                     {Block(3), {Patch(kMine, 0x20260101)}}}),
                                 100)}},
            " file is corrupt.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An area whose last slot crosses into the next sector: the patch written
// there reaches the flash, for the sectors asked for are the whole area's.
TEST(AmdArea, TheSectorsOfTheWholeAreaAreProgrammed) {
  const Bytes area =
      Area(Block(3), {Patch(kOther, 1), Patch(0x6000, 1), Patch(0x7000, 1), Patch(kMine, 1)});
  // The slot region ends 7 bytes into sector 7.
  const uint32_t at = 0x70000 - 16 - 0x2000 - 18 + 7;
  const AmdRun r = RunAmd(area, {{"AMDCPUP.K8", K8(Block(3), {Patch(kMine, 0x20260101)})}}, at);
  ASSERT_TRUE(r.ending);
  EXPECT_EQ(r.ending->code, 0) << r.out;
  // The processor's patch is in slot 3, the one across the boundary; if only the sector where the
  // area starts were programmed, its last 7 bytes would stay old.
  EXPECT_EQ(r.area, Expect(area, 18, {{3, Patch(kMine, 0x20260101)}}));
  EXPECT_EQ(r.sectors, (std::vector<int>{6, 7}));
}

}  // namespace
}  // namespace mctest
