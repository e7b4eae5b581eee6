// Programming an image sector by sector, and the preparation that decides
// which image and which sectors.

#include "flash/programming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bapi/api.h"
#include "core/options.h"
#include "core/run.h"
#include "lib/builders.h"
#include "lib/omf.h"
#include "unit/flash/flash_rig.h"
#include "vpc/firmware/video.h"

namespace flashtest {
namespace {

// Compared byte for byte with the program's output, so the padding spaces count. Its four lines,
// the empty one included, put sector 00 in screen row 4 and sector 01 in row 5.
constexpr char kWarning[] =
    "     WARNING: !!!                                                         \n"
    "     SYSTEM MUST NOT BE SWITCHED OFF OR RESET WHILE FLASH PROGRAMMING     \n"
    "     IS IN PROCESS. OTHERWISE THE SYSTEM BIOS WILL BE DESTROYED.          \n"
    "\n";

// An update image for the default board whose every byte differs from the
// installed flash.
Bytes UpdateImage(const vpc::Board& board, uint16_t mask, uint8_t image_type = 0,
                  uint32_t system_id = 0x01A01234) {
  Bytes content = board.flash;
  // XOR with a non-zero constant changes each byte, 0xFF to 0xEE for instance. A programmed sector
  // therefore always shows up in ChangedSectors, which can't see a sector rewritten with its old
  // content.
  for (auto& b : content) b = static_cast<uint8_t>(b ^ 0x11);
  omf::Header h;
  h.SectorMask = mask;
  h.SetImageType(image_type);
  h.SetBiosKind(2);
  h.SystemId = system_id;
  h.IdText = "00000000";
  return omf::BuildBios(h, 0x41170A00, content);
}

// Compares the flash with an earlier copy, sector by sector. Sectors may differ in size, so each
// one's offset and length come from the board's configuration. The result is in ascending order
// whatever the order of programming, so SectorEvents is needed to check that order.
std::vector<int> ChangedSectors(const vpc::Board& board, const Bytes& before) {
  std::vector<int> changed;
  for (int s = 0; s < static_cast<int>(board.config.sectors.size()); ++s) {
    const uint32_t at = board.config.SectorOffset(s);
    if (!std::equal(before.begin() + at, before.begin() + at + board.config.sectors[s],
                    board.flash.begin() + at))
      changed.push_back(s);
  }
  return changed;
}

// Keeps the numbers in the order in which the machine recorded the events. A sector programmed
// twice would appear twice here but only once in ChangedSectors.
std::vector<int> SectorEvents(FlashRig& rig) {
  std::vector<int> numbers;
  for (const auto& e : rig.Events("sector")) numbers.push_back(e["number"].get<int>());
  return numbers;
}

struct MaskCase {
  // Bit n selects sector n: 0x8001 has bits 0 and 15 set, 0x0030 has bits 4 and 5.
  uint16_t mask;
  // Must be ascending, because it is compared both with the event order and with ChangedSectors.
  std::vector<int> sectors;
  const char* lines;
};
// GoogleTest finds this function by argument lookup and uses it to describe a failing case. The
// mask is printed in decimal, so 0x0030 reads "mask 48".
void PrintTo(const MaskCase& c, std::ostream* os) { *os << "mask " << c.mask; }

class ProgramMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ProgramMask, ProgramsTheSelectedSectorsInAscendingOrder) {
  const MaskCase& c = GetParam();
  FlashRig rig;
  ASSERT_TRUE(rig.ready);
  // A copy, taken before the call, since the board's flash is modified in place.
  const Bytes before = rig.board().flash;
  const Bytes image = UpdateImage(rig.board(), c.mask);
  rig.Put(rig.run().WorkArea5M, image);

  // An empty result means the function returned normally instead of ending the run.
  EXPECT_EQ(rig.Call([](::Run& run) { ProgramFlashSectors(run, run.WorkArea5M); }), std::nullopt);

  // The warning and the closing line appear even for mask 0, where no sector is programmed.
  EXPECT_EQ(rig.Out(), std::string(kWarning) + c.lines + "\nBIOS update done.\n");
  EXPECT_EQ(SectorEvents(rig), c.sectors);
  EXPECT_EQ(ChangedSectors(rig.board(), before), c.sectors);
  for (int s : c.sectors) {
    const uint32_t at = rig.board().config.SectorOffset(s);
    // The image in memory starts with its header, so the content for flash offset `at` lies at
    // kHeaderSize + at. Comparing with the image shows that the sector received the right bytes
    // and not merely different ones.
    EXPECT_TRUE(std::equal(rig.board().flash.begin() + at,
                           rig.board().flash.begin() + at + rig.board().config.sectors[s],
                           image.begin() + kHeaderSize + at));
  }
  EXPECT_EQ(rig.run().Con.ColorMode, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Flash, ProgramMask,
    ::testing::Values(MaskCase{0x0000, {}, ""},
                      MaskCase{0x8001, {0, 15}, "Updating Sector 00 /\nUpdating Sector 15 /\n"},
                      MaskCase{0x0030, {4, 5}, "Updating Sector 04 /\nUpdating Sector 05 /\n"}));

// Wishes as ProgramFirst takes them: the sectors of `first` before each of
// `then`.
struct Wish {
  uint16_t first;
  uint16_t then;
};
struct OrderCase {
  const char* name;
  std::vector<Wish> wishes;
  std::vector<int> sectors;  // of mask 0x00F0, in the order programmed
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class ProgramOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ProgramOrder, KeepsTheWishedOrderAndForgetsItAfterwards) {
  const OrderCase& c = GetParam();
  FlashRig rig;
  ASSERT_TRUE(rig.ready);
  const Bytes image = UpdateImage(rig.board(), 0x00F0);
  rig.Put(rig.run().WorkArea5M, image);
  for (const Wish& w : c.wishes) ProgramFirst(rig.run(), w.first, w.then);

  EXPECT_EQ(rig.Call([](::Run& run) { ProgramFlashSectors(run, run.WorkArea5M); }), std::nullopt);

  EXPECT_EQ(SectorEvents(rig), c.sectors);
  for (uint16_t before : rig.run().SectorsBefore) EXPECT_EQ(before, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Flash, ProgramOrder,
    ::testing::Values(OrderCase{"Ascending", {}, {4, 5, 6, 7}},
                      OrderCase{"HeaderLast", {{0xFFDF, 0x0020}}, {4, 6, 7, 5}},
                      OrderCase{"NewPlaceFirst", {{0x0040, 0x0010}}, {5, 6, 4, 7}},
                      OrderCase{"AWishOutsideTheMaskIsMet", {{0x0100, 0x0010}}, {4, 5, 6, 7}},
                      // No order meets both: the others first, then ascending.
                      OrderCase{"Circle", {{0x0020, 0x0010}, {0x0010, 0x0020}}, {6, 7, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramFlashSectors, FailingSectorShowsItsStatusAndEndsTheRun) {
  vpc::BoardConfig config;
  // Sector 1 fails with the values 0x01 and 0x0203, which the program shows as "01-0203".
  config.sector_fail = vpc::SectorFault{1, 0x01, 0x0203};
  FlashRig rig(config);
  ASSERT_TRUE(rig.ready);
  const Bytes before = rig.board().flash;
  // Mask 0x0007 selects sectors 0, 1 and 2, so one sector comes before the failing one and one
  // after it.
  rig.Put(rig.run().WorkArea5M, UpdateImage(rig.board(), 0x0007));

  const auto ending = rig.Call([](::Run& run) { ProgramFlashSectors(run, run.WorkArea5M); });

  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->kind, vpc::EndingKind::kExit);
  EXPECT_EQ(ending->code, 1);
  EXPECT_EQ(rig.Out(), std::string(kWarning) +
                           "Updating Sector 00 /\n"
                           "Updating Sector 01 ? Fail - Status: 01-0203 \n"
                           "\nERROR: writing PROM. Terminate program!\n");
  // Sector 0 keeps its new content, as nothing is rolled back, and sector 2 is not attempted after
  // the failure.
  EXPECT_EQ(ChangedSectors(rig.board(), before), std::vector<int>{0});
  // The warning bars stay above; the status stands in bright white on red
  // after the sector's number, in row 5 below the warning and sector 00.
  const vpc::Video& video = rig.tm.pc().video();
  // In a text-mode attribute the high digit is the background and the low digit the foreground, so
  // 0x3E is yellow on cyan.
  EXPECT_EQ(video.AttrAt(0, 0), 0x3E);
  const std::string line = "Updating Sector 01 ? Fail - Status: 01-0203 ";
  for (int col = 0; col < static_cast<int>(line.size()); ++col) {
    EXPECT_EQ(video.CharAt(5, col), static_cast<uint8_t>(line[col])) << col;
    // "Updating Sector 01" takes columns 0 to 17 in the normal attribute 0x07. From column 18 on
    // the status has 0x4F, including the blank at its end.
    EXPECT_EQ(video.AttrAt(5, col), col < 18 ? 0x07 : 0x4F) << col;
  }
}

// A sector whose API reports success but keeps its old bytes is found when
// the flash is read back, and reported like a failed sector. Sectors the
// mask leaves out may differ from the image; without the sector mask service
// only an image that programs every sector can tell.
struct ReadBackCase {
  const char* name;
  bool sector_mask_service;
  uint16_t mask;
  bool range;
  std::string lines;  // after the sector lines
  int code;           // -1: the run goes on
};
void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }

class ReadBack : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(ReadBack, ASectorThatKeptItsBytesIsAFailedSector) {
  const ReadBackCase& c = GetParam();
  vpc::BoardConfig config;
  config.api_sector_mask = c.sector_mask_service;
  config.sector_silent = 2;
  FlashRig rig(config);
  ASSERT_TRUE(rig.ready);
  Bytes image = UpdateImage(rig.board(), c.mask);
  if (c.range) {
    omf::Header h;
    h.SectorMask = c.mask;
    image = omf::BuildRange(h, 0x0100, 0x01FF, Bytes(0x100, 0x5A));
  }
  rig.Put(rig.run().WorkArea5M, image);

  const auto ending = rig.Call([](::Run& run) { ProgramFlashSectors(run, run.WorkArea5M); });

  std::string lines;
  for (int s = 0; s < 16; ++s) {
    char line[32];
    std::snprintf(line, sizeof line, "Updating Sector %02d /\n", s);
    if ((c.mask >> s) & 1) lines += line;
  }
  EXPECT_EQ(rig.Out(), std::string(kWarning) + lines + c.lines);
  if (c.code < 0) {
    EXPECT_EQ(ending, std::nullopt);
  } else {
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->code, c.code);
  }
}

const std::string kVerifyFailed =
    " ? Fail - Read back differs \n\nERROR: writing PROM. Terminate program!\n";

INSTANTIATE_TEST_SUITE_P(Flash, ReadBack,
                         ::testing::Values(ReadBackCase{"SilentSector", true, 0x0007, false,
                                                        "Verifying Sector 02" + kVerifyFailed, 1},
                                           ReadBackCase{"SilentSectorLeftOut", true, 0x0003, false,
                                                        "\nBIOS update done.\n", -1},
                                           ReadBackCase{"SilentRangeSector", true, 0x0004, true,
                                                        "Verifying Sector 02" + kVerifyFailed, 1},
                                           ReadBackCase{"NoLayoutEverySector", false, 0xFFFF, false,
                                                        "Verifying PROM" + kVerifyFailed, 1},
                                           ReadBackCase{"NoLayoutSomeSectors", false, 0x0007, false,
                                                        "\nBIOS update done.\n", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct Prepared {
  std::optional<vpc::Ending> ending;
  uint16_t mask = 0;
  std::string out;
};

Prepared Prepare(const vpc::BoardConfig& config, const Bytes& file, uint32_t flags,
                 const std::string& answers = "y\ny\n") {
  FlashRig rig(config, answers);
  EXPECT_TRUE(rig.ready);
  rig.tm.dir().Write("BIOS.OMF", file);
  rig.run().UpdateFileName = "BIOS.OMF";
  rig.run().OptionFlags = opt::FileNamed | flags;
  // The header as the run read it before the question: when the API was
  // chosen, and when the configuration check found it no configuration file.
  std::copy_n(file.begin(), kHeaderSize, rig.run().UpdateHeader);
  std::copy_n(file.begin(), kHeaderSize, rig.run().ConfigHeader);
  Prepared p;
  p.ending = rig.Call([](::Run& run) { PrepareFlashUpdate(run); });
  p.mask = PhysReadWord(rig.run(), rig.run().WorkArea5M + hdr::SectorMask);
  p.out = rig.Out();
  if (!p.ending) {
    EXPECT_EQ(rig.run().ConfigHeader[hdr::OmfUpdateArea], 0);
    EXPECT_EQ(rig.run().ConfigHeader[hdr::UpdateOptions], 0);
  }
  return p;
}

struct MaskSourceCase {
  const char* name;
  vpc::RecoverySwitch recovery;
  uint8_t image_type;
  // True when the mask of the installed image must replace the file's 0x0101.
  bool installed_mask;
};
void PrintTo(const MaskSourceCase& c, std::ostream* os) { *os << c.name; }

class MaskSource : public ::testing::TestWithParam<MaskSourceCase> {};

TEST_P(MaskSource, OutsideNormalModeTheInstalledMaskDecides) {
  const MaskSourceCase& c = GetParam();
  vpc::BoardConfig config;
  config.recovery = c.recovery;
  // Used only to learn the installed mask and the board's system id; the preparation itself runs
  // on another rig inside Prepare.
  FlashRig probe(config);
  const uint16_t installed = PhysReadWord(probe.run(), probe.run().WorkArea7M + hdr::SectorMask);
  // With equal masks the test could not tell which of the two was used.
  ASSERT_NE(installed, 0x0101);

  const Prepared p =
      Prepare(config, UpdateImage(probe.board(), 0x0101, c.image_type, probe.run().BoardSystemId),
              0, "y\ny\ny\ny\n");
  ASSERT_EQ(p.ending, std::nullopt) << p.out;
  EXPECT_EQ(p.mask, c.installed_mask ? installed : 0x0101);
  // Comparing two booleans checks both directions: the question must appear in normal mode and
  // must be absent in the other modes.
  EXPECT_EQ(p.out.find("Start reprogramming") != std::string::npos,
            c.recovery == vpc::RecoverySwitch::kNormal);
}

// Outside normal mode, image types 0, 1 and 2 take the installed mask, while type 4 keeps the mask
// of its file.
INSTANTIATE_TEST_SUITE_P(
    Flash, MaskSource,
    ::testing::Values(MaskSourceCase{"NormalBios", vpc::RecoverySwitch::kNormal, 0, false},
                      MaskSourceCase{"RecoveryType0", vpc::RecoverySwitch::kSet, 0, true},
                      MaskSourceCase{"RecoveryType2", vpc::RecoverySwitch::kSet, 2, true},
                      MaskSourceCase{"RecoveryType4", vpc::RecoverySwitch::kSet, 4, false},
                      MaskSourceCase{"NotReportedType1", vpc::RecoverySwitch::kNotReported, 1,
                                     true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrepareFlashUpdate, NoAtTheConfirmationLoadsNothing) {
  FlashRig probe;
  const Prepared p = Prepare({}, UpdateImage(probe.board(), 0xFFFF), 0, "n\n");
  ASSERT_TRUE(p.ending.has_value());
  EXPECT_EQ(p.ending->code, 1);
  // The whole output is compared, so any message after the refused confirmation would fail the
  // test.
  EXPECT_EQ(p.out, "Start reprogramming the flash memory (y/[n])? - BREAK -\n");
}

TEST(PrepareFlashUpdate, UAndP6AskNoConfirmation) {
  FlashRig probe;
  // Only the absence of the question is checked here, not how the run ends or what it prepares.
  for (uint32_t flag : {opt::U, opt::P6}) {
    const Prepared p = Prepare({}, UpdateImage(probe.board(), 0xFFFF), flag, "y\n");
    EXPECT_EQ(p.out.find("Start reprogramming"), std::string::npos) << p.out;
  }
}

// A module file and an NV-defaults file become the installed image with
// the new module or defaults, limited to their sectors; a full image asks
// for its modules to be carried over.
TEST(PrepareFlashUpdate, BuildsTheImageByTheKindOfFile) {
  FlashRig probe;
  const uint32_t system_id = probe.run().BoardSystemId;
  omf::ModuleHeader module;  // the default board's "R" module of SubClass 5
  module.SubClass = 0x05;
  module.DeviceId = 0x71;
  module.CompAlgo = 0x01;
  module.VersionMajor = '2';
  module.VersionMinor = '4';
  omf::ModuleHeader other = module;
  // Gives the class code 0x5800, which matches no module of the board, so this file must be
  // refused.
  other.ClassCode = 'X' << 8;
  omf::Header nh;
  nh.SystemId = system_id;
  omf::Header ph;  // the installed BIOS, module chain and all, a release later
  ph.SetBiosKind(2);
  ph.SystemId = system_id;
  ph.SectorMask = 0xFFFF;
  ph.UpdateOptions = 0x04;
  // Holds the installed flash unchanged, unlike UpdateImage, whose XOR would destroy the module
  // chain that has to be found here.
  const Bytes preserve = omf::BuildBios(ph, 0x41170A00, probe.board().flash);

  const struct {
    const char* name;
    Bytes file;
    uint32_t flags;
    std::optional<uint16_t> mask;  // nullopt: the run ends with code 1
    // Searched for anywhere in the output. The empty text of the first case matches always, so
    // that case rests on its mask: 0x2000 is sector 13 alone, as 0x0800 is sector 11 alone for the
    // defaults.
    const char* text;
  } cases[] = {
      {"module", omf::BuildModule(omf::Header{}, module, Bytes(0x100, 0x42)), 0, 0x2000, ""},
      {"module of no class", omf::BuildModule(omf::Header{}, other, Bytes(0x100, 0x42)), 0,
       std::nullopt,
       "\nError: invalid ModuleClassCode!\n\nModuleUpdate failed! Program aborted.\n"},
      {"defaults", omf::BuildNvDefaults(nh, 0x41160A00, Bytes(0x800, 0x5A)), 0, 0x0800,
       "\nNVDEFAULTS update:\nSearching for UpdateArea...done!\n"},
      {"defaults of another size", omf::BuildNvDefaults(nh, 0x41160A00, Bytes(0x7FF, 0x5A)), 0,
       std::nullopt,
       "done!\n\nIncorrect filesize!\n\nNVdefaults update failed! Program aborted.\n"},
      {"image keeping modules", preserve, opt::NoMod, 0xFFFF, "Preserving modules: Done.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Prepared p = Prepare({}, c.file, c.flags);
    EXPECT_NE(p.out.find(c.text), std::string::npos) << p.out;
    if (!c.mask) {
      // Stops the whole test, not just this case, since the next line reads the ending.
      ASSERT_TRUE(p.ending.has_value()) << p.out;
      EXPECT_EQ(p.ending->code, 1);
      continue;
    }
    EXPECT_EQ(p.ending, std::nullopt) << p.out;
    EXPECT_EQ(p.mask, *c.mask);
  }
}

}  // namespace
}  // namespace flashtest
