// What must survive a BIOS update besides the new image: the ZI-Rava
// chip-card settings; and archives of the installed BIOS that can be
// programmed back.

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "lib/omf.h"
#include "scenario/harness.h"
#include "scenario/microcode_files.h"

namespace scenario {
namespace {

constexpr char kFile[] = "BIOS.OMF";
constexpr uint32_t kInstalledBlock = 0x20000;
constexpr uint32_t kUpdateBlock = 0x34000;
constexpr uint8_t kInstalledFill = 0x5A;

// A settings block ('M', 'K', 0xC9, 0x4D, length, sum, 99 settings) that
// adds up to zero, at `at` of the content.
void PutSettingsBlock(Bytes& content, uint32_t at, uint8_t fill) {
  const uint8_t head[] = {'M', 'K', 0xC9, 0x4D, 105, 0};
  std::copy(std::begin(head), std::end(head), content.begin() + at);
  std::fill(content.begin() + at + 6, content.begin() + at + 105, fill);
  const uint8_t sum =
      static_cast<uint8_t>(std::accumulate(content.begin() + at, content.begin() + at + 105, 0u));
  content[at + 5] = static_cast<uint8_t>(0x100 - sum);
}

uint8_t BlockSum(const Bytes& flash, uint32_t at) {
  return static_cast<uint8_t>(std::accumulate(flash.begin() + at, flash.begin() + at + 105, 0u));
}

vpc::BoardConfig ZiRavaBoard(uint8_t version) {
  vpc::BoardConfig c;
  c.zirava_lock = vpc::ZiRavaLock{version, 0};  // active
  c.flash_zirava_settings = vpc::ZiRavaSettings{kInstalledBlock, kInstalledFill};
  return c;
}

// A BIOS image of type 4 (the settings step skips type 0).
Bytes ZiRavaUpdate(const Bench& bench, bool with_block, uint32_t release = 0x41170A00) {
  UpdateParts parts;
  parts.image_type = 4;
  parts.release = release;
  parts.content = NewContent(bench.config().FlashSize(), release);
  vpc::PlaceDefaultIntelPatchArea(bench.config(), parts.content);
  if (with_block) PutSettingsBlock(parts.content, kUpdateBlock, 0x00);
  return BuildUpdate(bench, parts);
}

constexpr char kQuestion[] =
    " !!! ATTENTION !!!   BIOS ZI-Rava function is active.\n"
    "                     Preserve installed chipcard settings (y/[n])? \n";

struct CarryCase {
  const char* name;
  uint8_t version;
  size_t carried;
};
void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.name; }

class ZiRava : public ::testing::TestWithParam<CarryCase> {};

TEST_P(ZiRava, CarriesTheInstalledSettingsIntoTheNewBios) {
  const CarryCase& c = GetParam();
  Bench bench(ZiRavaBoard(c.version));
  PutInstalledMicrocode(bench);
  const Bytes update = ZiRavaUpdate(bench, true);
  bench.WriteDos(kFile, update);

  const Outcome o = bench.Run({kFile}, "y\ny\ny\n");

  EXPECT_EQ(o.status, 240) << o.out << o.err;
  EXPECT_TRUE(o.Shows(kQuestion)) << o.out;
  const Bytes flash = bench.Flash();
  Bytes want = ContentOf(update);
  std::fill(want.begin() + kUpdateBlock + 6, want.begin() + kUpdateBlock + 6 + c.carried,
            kInstalledFill);
  // Only the settings and the block's sum byte differ from the update.
  for (uint32_t i = 0; i < flash.size(); ++i) {
    if (i == kUpdateBlock + 5) continue;
    ASSERT_EQ(flash[i], want[i]) << "flash offset " << i;
  }
  EXPECT_EQ(BlockSum(flash, kUpdateBlock), 0);

  // The carried block is found again by the next update.
  const Bytes next = ZiRavaUpdate(bench, true, 0x41180A00);
  bench.WriteDos(kFile, next);
  const Outcome again = bench.Run({kFile}, "y\ny\ny\n");
  EXPECT_EQ(again.status, 240) << again.out;
  EXPECT_TRUE(again.Shows(kQuestion));
  const Bytes flash2 = bench.Flash();
  EXPECT_TRUE(std::equal(flash2.begin() + kUpdateBlock + 6,
                         flash2.begin() + kUpdateBlock + 6 + c.carried,
                         flash.begin() + kUpdateBlock + 6));
}

INSTANTIATE_TEST_SUITE_P(Scenario, ZiRava,
                         ::testing::Values(CarryCase{"Version25Carries16", 0x25, 16},
                                           CarryCase{"Version26Carries99", 0x26, 99}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scenario, ZiRavaDeclinedProgramsTheUpdateAsItIs) {
  Bench bench(ZiRavaBoard(0x26));
  PutInstalledMicrocode(bench);
  const Bytes update = ZiRavaUpdate(bench, true);
  bench.WriteDos(kFile, update);
  const Outcome o = bench.Run({kFile}, "y\ny\nn\n");
  EXPECT_EQ(o.status, 240) << o.out;
  EXPECT_EQ(bench.Flash(), ContentOf(update));
}

TEST(Scenario, ZiRavaRefusedWhenTheUpdateHasNoSettingsBlock) {
  Bench bench(ZiRavaBoard(0x26));
  bench.WriteDos(kFile, ZiRavaUpdate(bench, false));
  const BoardFiles before = bench.Files();
  const Outcome o = bench.Run({kFile}, "y\ny\ny\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.Shows("ERROR: BIOS.OMF- Update BIOS does not support ZI-Rava.\n")) << o.out;
  EXPECT_TRUE(bench.Files() == before);
  EXPECT_TRUE(o.Events("sector").empty());
}

// ---------------------------------------------------------------------------

TEST(Scenario, ArchiveProgramsBackToTheSameFlash) {
  Bench bench;
  PutInstalledMicrocode(bench);
  const Bytes original = bench.Flash();

  const Outcome a = bench.Run({"/ARCHIVE", "SAVED.OMF"});
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  EXPECT_TRUE(a.Shows("Creating archive file(s):\n" + std::string(256, '.') +
                      "\nSAVED.OMF has been written.\n"))
      << a.out;
  const Bytes archive = bench.ReadDos("SAVED.OMF");
  ASSERT_EQ(archive.size(), original.size() + 113);
  EXPECT_EQ(omf::ByteSum(archive), 0);
  EXPECT_EQ(ContentOf(archive), original);
  EXPECT_EQ(std::string(archive.begin() + 0x1D, archive.begin() + 0x25), " RSd-Arc");
  EXPECT_EQ(std::string(archive.begin() + 0x15, archive.begin() + 0x1D), "41160A00");

  bench.WriteDos("NEW.OMF", BuildUpdate(bench, {}));
  ASSERT_EQ(bench.Run({"NEW.OMF"}, "y\ny\n").status, 240);
  ASSERT_NE(bench.Flash(), original);

  // Back to the archived release: older than the installed one, so the
  // operator confirms twice.
  const Outcome back = bench.Run({"SAVED.OMF"}, "y\ny\n");
  EXPECT_EQ(back.status, 240) << back.out << back.err;
  EXPECT_TRUE(back.Shows("WARNING: Update SYSTEM BIOS is older than installed SYSTEM BIOS.\n"))
      << back.out;
  EXPECT_TRUE(back.Shows("Loading flash memory update file SAVED.OMF:\n")) << back.out;
  EXPECT_EQ(bench.Flash(), original);
}

// The microcode step follows every BIOS update, an archive programmed back
// too: with a newer update on the diskette the patch area's sector takes it,
// so only /NOP6 gives the archived flash byte for byte.
TEST(Scenario, ArchiveProgrammedBackIsTheSameFlashOnlyWithNop6) {
  for (bool nop6 : {false, true}) {
    SCOPED_TRACE(nop6);
    Bench bench;
    const Bytes original = bench.Flash();
    ASSERT_EQ(bench.Run({"/ARCHIVE", "SAVED.OMF"}).status, 0);
    bench.WriteDos(kMicrocodeFile,
                   MicrocodeUpdate(bench.config(), vpc::kDefaultUpdateRevision + 1));
    std::vector<std::string> args = {"SAVED.OMF", "/Y"};
    if (nop6) args.push_back("/NOP6");
    const Outcome o = bench.Run(args);
    EXPECT_EQ(o.status, 240) << o.out << o.err;
    const std::vector<int> sixteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::vector<int> programmed = sixteen;
    if (!nop6) programmed.push_back(7);
    EXPECT_EQ(o.Sectors(), programmed);
    std::vector<int> same = sixteen;
    if (!nop6) same.erase(same.begin() + 7);
    EXPECT_EQ(SectorsEqual(bench.config(), bench.Flash(), original), same);
  }
}

TEST(Scenario, ArchiveOverAnExistingFileAnsweredNo) {
  Bench bench;
  const Bytes kept = {'k', 'e', 'p', 't'};
  bench.WriteDos("SAVED.OMF", kept);
  const BoardFiles before = bench.Files();

  const Outcome o = bench.Run({"/ARCHIVE", "SAVED.OMF"}, "n\n");

  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.Shows("File(s) already exist. Overwrite (y/[n])? - BREAK -\n")) << o.out;
  EXPECT_EQ(bench.ReadDos("SAVED.OMF"), kept);
  EXPECT_TRUE(bench.Files() == before);
}

TEST(Scenario, ArchiveOverAnExistingFileAnsweredYes) {
  Bench bench;
  bench.WriteDos("SAVED.OMF", {'o', 'l', 'd'});
  const Outcome o = bench.Run({"/ARCHIVE", "SAVED.OMF"}, "y\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(ContentOf(bench.ReadDos("SAVED.OMF")), bench.Flash());
}

// A 2 MB flash: its image runs past WorkArea7M's first 2 MB into the areas
// above, which the archive does not need.
TEST(Scenario, ArchiveOfATwoMegabyteFlash) {
  vpc::BoardConfig config;
  config.sectors.assign(16, 0x20000);
  Bench bench(config);
  const Outcome o = bench.Run({"/ARCHIVE", "BIG.OMF"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const Bytes archive = bench.ReadDos("BIG.OMF");
  ASSERT_EQ(archive.size(), 0x200000u + 113);
  EXPECT_EQ(omf::ByteSum(archive), 0);
  EXPECT_EQ(ContentOf(archive), bench.Flash());
}

// A flash larger than the work areas hold: the refusal, before the flash is
// read, names its size and the limit, and no archive is written.
TEST(Scenario, ArchiveOfAFlashLargerThanTheWorkAreas) {
  vpc::BoardConfig config;
  config.sectors.assign(16, 0x100000);
  Bench bench(config);
  const Outcome o = bench.Run({"/ARCHIVE", "BIG.OMF"});
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_TRUE(
      o.Shows("ERROR: - Flash memory of 16384 KB too large: this job holds 9215 KB at most.\n"))
      << o.out;
  EXPECT_FALSE(bench.DosExists("BIG.OMF"));
}

// Archiving only reads the flash, so a protected flash does not stop it,
// whether or not the archive is named.
TEST(Scenario, ArchiveOfAProtectedFlash) {
  vpc::BoardConfig config;
  config.flash_protect = true;
  Bench bench(config);
  const BoardFiles before = bench.Files();
  const Outcome named = bench.Run({"/ARCHIVE", "SAVED.OMF"});
  EXPECT_EQ(named.status, 0) << named.out << named.err;
  EXPECT_EQ(ContentOf(bench.ReadDos("SAVED.OMF")), before.flash);
  // An update on the same board is refused before anything is opened.
  const Outcome update = bench.Run({"SAVED.OMF"});
  EXPECT_EQ(update.status, 1);
  EXPECT_TRUE(update.Shows("ERROR:  - Flash memory is protected.\n")) << update.out;
  EXPECT_TRUE(bench.Files() == before);
}

}  // namespace
}  // namespace scenario
