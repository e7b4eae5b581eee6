// The main job from the operator's seat: a BIOS update file named on the
// command line, the questions, the sectors, and how the run ends.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/api_image.h"
#include "lib/builders.h"
#include "lib/cipher.h"
#include "lib/omf.h"
#include "scenario/harness.h"
#include "scenario/microcode_files.h"

namespace scenario {
namespace {

// Builds update files, puts them on the diskette and runs the utility on them with typed answers,
// then judges each run by its exit status, transcript, events or the board files it leaves. Two
// tables carry the regular cases: Ending for runs that program the whole image, Refusal for runs
// that must change nothing. Separate tests cover partial programming, recovery, encryption and the
// OEM data area. Where a test compares board files, it must take its snapshot before the run,
// because the run writes to those same files.
constexpr char kFile[] = "BIOS.OMF";
// Matches SectorFault{5, 0x01, 0x0203}: the first code prints with two digits, the second with
// four. A test that sets other codes needs another text.
constexpr char kSectorFailure[] = " ? Fail - Status: 01-0203 ";

// Builds the transcript of the first count sectors, numbered from 00 with two digits.
// SectorLines(5) ends with "Updating Sector 04 /", so it also serves as the part before a failure
// in sector 5.
std::string SectorLines(int count) {
  std::string lines;
  char line[32];
  for (int n = 0; n < count; ++n) {
    std::snprintf(line, sizeof line, "Updating Sector %02d /\n", n);
    lines += line;
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Runs that program the whole image and end as the file asks.

struct EndingCase {
  // Also becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  // Goes into the update file and selects the ending: in the table 1 exits with 240, 2 with 241, 3
  // with 0 and 0 with 242. With /NORESET both 1 and 3 exit with 0.
  uint8_t restart_kind;
  std::vector<std::string> extra_args;
  int status;
  std::string last_words;  // the end of the transcript
  // False only for kind 3 without /NORESET; the same kind with /NORESET does show the prompt.
  bool diskette_prompt;
};
// GoogleTest finds this overload by the argument's namespace and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class Ending : public ::testing::TestWithParam<EndingCase> {};

// One body serves every ending, so what it checks must hold whatever the restart kind: the flash
// equals the file's content, the other board files are unchanged, and the transcript closes with
// the case's last words.
TEST_P(Ending, ProgramsEverySectorAndEndsAsTheFileAsks) {
  const EndingCase& c = GetParam();
  Bench bench;
  PutInstalledMicrocode(bench);
  UpdateParts parts;
  parts.restart_kind = c.restart_kind;
  const Bytes update = BuildUpdate(bench, parts);
  bench.WriteDos(kFile, update);
  const BoardFiles before = bench.Files();

  std::vector<std::string> args = {kFile};
  args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
  // Two questions are answered; the echo of the typed answer is not in standard output, which is
  // why the expected prompt below ends in a bare line break.
  const Outcome o = bench.Run(args, "y\ny\n");

  EXPECT_EQ(o.status, c.status) << o.out << o.err;
  const BoardFiles after = bench.Files();
  EXPECT_EQ(after.flash, ContentOf(update));
  EXPECT_EQ(after.oem, before.oem);
  EXPECT_EQ(after.nvram, before.nvram);
  EXPECT_EQ(after.cmos, before.cmos);
  // The default board has 16 sectors, and each must be reported once; a sector programmed twice
  // would fail here though the flash compares equal.
  EXPECT_EQ(o.Events("sector").size(), 16u);
  EXPECT_TRUE(o.Shows("Start reprogramming the flash memory (y/[n])? \n"));
  EXPECT_TRUE(o.Shows(SectorLines(16) + "\nBIOS update done.\n")) << o.out;
  EXPECT_TRUE(o.Shows("\nFlash memory programmed." + std::string(56, ' ') + "\n\n"));
  // Compared with the flag rather than just expected, so a prompt that appears where it should not
  // fails as well.
  EXPECT_EQ(o.Shows("Remove flash diskette from drive. "), c.diskette_prompt);
  const std::string& tail = c.last_words;
  // Guards the subtraction below: with output shorter than the tail the unsigned difference would
  // wrap and substr would throw.
  ASSERT_GE(o.out.size(), tail.size());
  EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
  // The board now reports the release it was given.
  EXPECT_EQ(bench.BoardJson()["bios_release"], "0x41170A00");
}

// A line of 35 blanks between two line breaks, the last thing printed by the runs that exit with
// 0.
const std::string kBlankLine = "\n" + std::string(35, ' ') + "\n";
// The padding and blank line after "Flash memory programmed."; the Dos case joins it to kBlankLine
// because no diskette prompt stands between them.
const std::string kProgrammedEnd = std::string(56, ' ') + "\n\n";

INSTANTIATE_TEST_SUITE_P(
    Scenario, Ending,
    ::testing::Values(EndingCase{"Cold", 1, {}, 240, "Cold reboot in 5 seconds ...", true},
                      EndingCase{"Warm", 2, {}, 241, "Warm reboot in 5 seconds ...", true},
                      EndingCase{"Dos", 3, {}, 0, kProgrammedEnd + kBlankLine, false},
                      EndingCase{
                          "PowerCycle", 0, {}, 242, "Reboot the system (power off/on).", true},
                      EndingCase{"ColdNoReset", 1, {"/NORESET"}, 0, "drive. " + kBlankLine, true},
                      EndingCase{"DosNoReset", 3, {"/NORESET"}, 0, "drive. " + kBlankLine, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Runs that are refused: nothing on the board changes.

struct RefusalCase {
  const char* name;
  // The three hooks may be left empty with {}; the test body checks each before calling it, since
  // calling an empty std::function throws.
  std::function<void(vpc::BoardConfig&)> board;
  std::function<void(UpdateParts&)> parts;
  // Works on finished bytes, after BuildUpdate. A case aimed at a check other than the checksum
  // must set the checksum again, or it may be refused for the wrong reason.
  std::function<void(Bytes&)> damage;  // applied to the built file
  std::vector<std::string> args;       // after the file name
  // Typed input, one line per question. The position of the "n" decides which question is refused:
  // "y\nn\n" passes the first and stops at the second.
  const char* answers;
  int status;
  const char* shows;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// The hooks run in a fixed order: board settings before the Bench is made, parts before the file
// is built, damage before it is written. The snapshot follows, so any later difference comes from
// the run itself.
TEST_P(Refusal, LeavesTheBoardAsItWas) {
  const RefusalCase& c = GetParam();
  vpc::BoardConfig config;
  if (c.board) c.board(config);
  Bench bench(config);
  UpdateParts parts;
  if (c.parts) c.parts(parts);
  Bytes update = BuildUpdate(bench, parts);
  if (c.damage) c.damage(update);
  bench.WriteDos(kFile, update);
  const BoardFiles before = bench.Files();

  std::vector<std::string> args = {kFile};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Outcome o = bench.Run(args, c.answers);

  EXPECT_EQ(o.status, c.status) << o.out << o.err;
  EXPECT_TRUE(o.Shows(c.shows)) << o.out;
  // A plain comparison inside EXPECT_TRUE keeps the contents of whole board images out of the
  // failure message.
  EXPECT_TRUE(bench.Files() == before);
  // Equal files alone would miss a sector rewritten with the bytes it already held, so the event
  // log is checked too.
  EXPECT_TRUE(o.Events("sector").empty());
  EXPECT_FALSE(o.Shows("WARNING: !!!"));
}

// Changes the record type in the first byte and then mends the checksum, so the refusal is about
// the type. Type 0x00 shows up as "[00]" in the expected message.
void Retype(Bytes& f, uint8_t type) {
  f[0] = type;
  omf::SetChecksum(f);
}
// Changes one header byte and mends the checksum, so that the header rule is what refuses the
// file.
void SetByte(Bytes& f, size_t at, uint8_t v) {
  f[at] = v;
  omf::SetChecksum(f);
}
// A range file as the header says, over the image's own bytes.
void MakeRange(Bytes& f, uint8_t area, uint16_t mask, uint16_t start, uint16_t end) {
  f[hdr::OmfUpdateArea] = area;
  // Mask, start and end are stored low byte first: mask 3 becomes 03 00, and end 0x0FFF becomes FF
  // 0F.
  f[hdr::SectorMask] = static_cast<uint8_t>(mask);
  f[hdr::SectorMask + 1] = static_cast<uint8_t>(mask >> 8);
  f[hdr::RangeStart] = static_cast<uint8_t>(start);
  f[hdr::RangeStart + 1] = static_cast<uint8_t>(start >> 8);
  f[hdr::RangeEnd] = static_cast<uint8_t>(end);
  f[hdr::RangeEnd + 1] = static_cast<uint8_t>(end >> 8);
  // Must come last, since the checksum covers the fields written above.
  omf::SetChecksum(f);
}

// Yes to two questions, so a refusal in these cases comes from the utility and not from a missing
// answer.
const char* const kYes2 = "y\ny\n";

// Some rows mark boundaries. Release 0x41160A07 counts as the same as the installed one, and with
// /U 0x41160AFF still counts as nothing newer, so the low byte does not make a release newer.
// RangeOrder uses start 9 and end 8, the smallest reversal. The lambda at the end turns each row's
// name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Scenario, Refusal,
    ::testing::Values(
        RefusalCase{"NoAtStart",
                    {},
                    {},
                    {},
                    {},
                    "n\n",
                    1,
                    "Start reprogramming the flash memory (y/[n])? - BREAK -\n"},
        RefusalCase{"EmptyAnswerAtStart", {}, {}, {}, {}, "\n", 1, "- BREAK -\n"},
        RefusalCase{"NoAtSameRelease",
                    {},
                    [](UpdateParts& s) { s.release = 0x41160A07; },
                    {},
                    {},
                    "y\nn\n",
                    1,
                    "WARNING: Update SYSTEM BIOS is the same as installed SYSTEM BIOS.\n"},
        RefusalCase{"NoAtOlderRelease",
                    {},
                    [](UpdateParts& s) { s.release = 0x41150A00; },
                    {},
                    {},
                    "y\nn\n",
                    1,
                    "Continue reprogramming the flash memory (y/[n])? - BREAK -\n"},
        RefusalCase{"NoAtOtherKind",
                    {},
                    [](UpdateParts& s) {
                      // The same parts serve NoAtCmosLoss below; there a second "y" gets past this
                      // warning to the next question.
                      s.image_type = 1;
                      s.bios_kind = 1;
                    },
                    {},
                    {},
                    "y\nn\n",
                    1,
                    "WARNING: Update SYSTEM BIOS is of different kind.\n\n"},
        RefusalCase{"NoAtCmosLoss",
                    {},
                    [](UpdateParts& s) {
                      // A file of another kind leads to a third question, about losing the CMOS
                      // setup, and that is the one refused here.
                      s.image_type = 1;
                      s.bios_kind = 1;
                    },
                    {},
                    {},
                    "y\ny\nn\n",
                    1,
                    "WARNING: CMOS Setup configuration data will be lost. Continue (y/[n])? - "
                    "BREAK -\n"},
        RefusalCase{"NoAtMissingCompanionFile",
                    {},
                    [](UpdateParts& s) {
                      // Names a companion that is never put on the diskette, so the configuration
                      // cannot be restored and the CMOS loss question comes up although the kind
                      // is unchanged.
                      s.update_options = 1;
                      s.companion = "CFG";
                    },
                    {},
                    {},
                    "y\ny\nn\n",
                    1,
                    "WARNING: CMOS Setup configuration data will be lost. Continue (y/[n])? - "
                    "BREAK -\n"},
        RefusalCase{"UpOlder",
                    {},
                    [](UpdateParts& s) { s.release = 0x41150A00; },
                    {},
                    {"/U"},
                    "",
                    0,
                    "The installed BIOS is up-to-date.\n"},
        RefusalCase{"UpEqual",
                    {},
                    [](UpdateParts& s) { s.release = 0x41160AFF; },
                    {},
                    {"/U"},
                    "",
                    0,
                    "The installed BIOS is up-to-date.\n"},
        RefusalCase{"ReleaseLimit",
                    [](vpc::BoardConfig& c) { c.release_limit = 0x41170A00; },
                    {},
                    {},
                    {},
                    kYes2,
                    3,
                    "ERROR: Wrong BIOS release for this board!\n"},
        RefusalCase{"OtherBoard",
                    {},
                    [](UpdateParts& s) { s.system_id = 0x00A0C412; },
                    {},
                    {},
                    kYes2,
                    1,
                    "ERROR: BIOS.OMF - File does not match this system.\n"},
        RefusalCase{"FileType",
                    {},
                    {},
                    [](Bytes& f) { Retype(f, 0x00); },
                    {},
                    kYes2,
                    1,
                    "ERROR: BIOS.OMF - [00] Invalid OMF header.\n"},
        RefusalCase{"RestartControl",
                    {},
                    {},
                    [](Bytes& f) { SetByte(f, hdr::RestartControl, 0x12); },
                    {},
                    kYes2,
                    1,
                    "ERROR: BIOS.OMF - Invalid OMF header.\n"},
        RefusalCase{"MacWithoutAuth",
                    {},
                    {},
                    [](Bytes& f) { SetByte(f, hdr::MacField, 0x01); },
                    {},
                    kYes2,
                    1,
                    "ERROR: BIOS.OMF - Invalid OMF header.\n"},
        RefusalCase{"RangeArea",
                    {},
                    {},
                    [](Bytes& f) { MakeRange(f, 0x21, 1, 0, 0xFFFF); },
                    {},
                    kYes2,
                    1,
                    "ERROR: BIOS.OMF - [25] Invalid OMF header.\n"},
        RefusalCase{"RangeMask",
                    {},
                    {},
                    [](Bytes& f) { MakeRange(f, 0x20, 3, 0, 0xFFFF); },
                    {},
                    kYes2,
                    1,
                    "ERROR: BIOS.OMF - [3B] Invalid OMF header.\n"},
        RefusalCase{"RangeOrder",
                    {},
                    {},
                    [](Bytes& f) { MakeRange(f, 0x20, 1, 9, 8); },
                    {},
                    kYes2,
                    1,
                    "ERROR: BIOS.OMF - [26] Invalid OMF header.\n"},
        RefusalCase{"RangeLength",
                    {},
                    {},
                    [](Bytes& f) { MakeRange(f, 0x20, 1, 0, 0x0FFF); },
                    {},
                    kYes2,
                    1,
                    "ERROR: BIOS.OMF - [26][28] Invalid OMF header.\nERROR:  - Incorrect "
                    "filesize.\n"},
        RefusalCase{"FileSize",
                    {},
                    [](UpdateParts& s) { s.content = Bytes(0x3000, 0xA5); },
                    {},
                    {},
                    kYes2,
                    1,
                    "ERROR: BIOS.OMF - Incorrect filesize.\n"},
        RefusalCase{"Checksum",
                    {},
                    {},
                    [](Bytes& f) { f[0x1000] ^= 0x01; },
                    {},
                    kYes2,
                    1,
                    "ERROR: BIOS.OMF - Checksum error.\n"},
        RefusalCase{"Mac",
                    {},
                    [](UpdateParts& s) { s.seal = true; },
                    [](Bytes& f) {
                      // Content is altered after sealing and the checksum is then made right
                      // again, so the checksum cannot catch the change and the MAC has to.
                      f[0x2000] ^= 0x01;
                      f[0x2001] ^= 0xFF;
                      omf::SetChecksum(f);
                    },
                    {},
                    kYes2,
                    1,
                    "ERROR: BIOS.OMF - [MAC] Invalid OMF header.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST(Scenario, MissingUpdateFileIsReportedAndNothingChanges) {
  Bench bench;
  const BoardFiles before = bench.Files();
  const Outcome o = bench.Run({"NOSUCH.OMF"}, kYes2);
  EXPECT_EQ(o.status, 1);
  // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(o.err.rfind("NOSUCH.OMF: ", 0), 0u) << o.err;
  EXPECT_TRUE(bench.Files() == before);
}

TEST(Scenario, UpWithNewerReleaseAsksOnceAndPrograms) {
  Bench bench;
  PutInstalledMicrocode(bench);
  const Bytes update = BuildUpdate(bench, {});
  bench.WriteDos(kFile, update);
  // One answer is enough: /U drops the "Start reprogramming" question, and a newer release raises
  // no warning about its age.
  const Outcome o = bench.Run({kFile, "/U"}, "y\n");
  EXPECT_EQ(o.status, 240) << o.out;
  EXPECT_FALSE(o.Shows("Start reprogramming"));
  EXPECT_TRUE(o.Shows("Update SYSTEM    ->"));
  EXPECT_EQ(bench.Flash(), ContentOf(update));
}

TEST(Scenario, SealedEncryptedUpdateProgramsLikeThePlainOne) {
  Bench bench;
  PutInstalledMicrocode(bench);
  UpdateParts parts;
  // Sealing happens while the file is built, and encryption is then laid over the finished file.
  // The flash must end up with the plain content, hence the comparison with update and not with
  // the encrypted bytes.
  parts.seal = true;
  const Bytes update = BuildUpdate(bench, parts);
  bench.WriteDos("BIOS.ENC", omf::Encrypt(update));
  const Outcome o = bench.Run({"BIOS.ENC", "/Y"});
  EXPECT_EQ(o.status, 240) << o.out << o.err;
  EXPECT_EQ(bench.Flash(), ContentOf(update));
}

TEST(Scenario, SectorFailureKeepsEarlierSectorsAndTouchesNoLaterOne) {
  vpc::BoardConfig config;
  // Sector 5 fails, so sectors 0 to 4 hold the new image and 5 to 15 the old one.
  config.sector_fail = vpc::SectorFault{5, 0x01, 0x0203};
  Bench bench(config);
  const Bytes update = BuildUpdate(bench, {});
  bench.WriteDos(kFile, update);
  const BoardFiles before = bench.Files();

  const Outcome o = bench.Run({kFile}, kYes2);

  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_TRUE(o.Shows(SectorLines(5) + "Updating Sector 05" + kSectorFailure +
                      "\n\nERROR: writing PROM. Terminate program!\n"))
      << o.out;
  const BoardFiles after = bench.Files();
  // SectorsEqual gives the numbers of the sectors in which two images agree. Comparing with the
  // update and then with the old flash proves the split from both sides; it needs old and new
  // content that differ in every sector.
  EXPECT_EQ(SectorsEqual(config, after.flash, ContentOf(update)),
            (std::vector<int>{0, 1, 2, 3, 4}));
  std::vector<int> untouched;
  for (int s = 5; s < 16; ++s) untouched.push_back(s);
  EXPECT_EQ(SectorsEqual(config, after.flash, before.flash), untouched);
  // After a failure the run ends at once: no OEM restore and no success message may follow.
  EXPECT_TRUE(o.Events("oem-restore").empty());
  EXPECT_FALSE(o.Shows("BIOS update done."));
  EXPECT_FALSE(o.Shows("Flash memory programmed."));
  EXPECT_EQ(after.oem, before.oem);
  EXPECT_EQ(after.cmos, before.cmos);
}

// The API says the sector took, the flash says otherwise: the read-back
// after programming tells, and the board keeps reporting its old release,
// so that /U programs the update again.
TEST(Scenario, SectorThatKeptItsOldBytesIsReportedAndUpdatedAgain) {
  vpc::BoardConfig config;
  config.sector_silent = 5;
  Bench bench(config);
  PutInstalledMicrocode(bench);
  const Bytes update = BuildUpdate(bench, {});
  bench.WriteDos(kFile, update);
  const BoardFiles before = bench.Files();

  const Outcome o = bench.Run({kFile}, kYes2);

  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_TRUE(o.Shows(SectorLines(16) + "Verifying Sector 05 ? Fail - Read back differs \n"
                                        "\nERROR: writing PROM. Terminate program!\n"))
      << o.out;
  EXPECT_FALSE(o.Shows("BIOS update done."));
  EXPECT_TRUE(o.Events("oem-restore").empty());
  EXPECT_TRUE(o.Events("restart").empty());
  std::vector<int> programmed;
  for (int s = 0; s < 16; ++s) {
    if (s != 5) programmed.push_back(s);
  }
  EXPECT_EQ(SectorsEqual(config, bench.Flash(), ContentOf(update)), programmed);
  EXPECT_EQ(bench.Files().cmos, before.cmos);
  EXPECT_EQ(bench.BoardJson()["bios_release"], "0x41160A00");

  bench.SetConfig(vpc::BoardConfig{});
  const Outcome again = bench.Run({kFile, "/U"}, "y\n");
  EXPECT_EQ(again.status, 240) << again.out << again.err;
  EXPECT_EQ(bench.Flash(), ContentOf(update));
}

TEST(Scenario, PowerLossThenRecoveryRunProgramsTheWholeImage) {
  vpc::BoardConfig config;
  // Power goes after sector 3 is done, so four sectors (0 to 3) are new and 12 of the 16 are still
  // old.
  config.power_off_after_sector = 3;
  Bench bench(config);
  PutInstalledMicrocode(bench);
  const Bytes update = BuildUpdate(bench, {});
  bench.WriteDos(kFile, update);
  const BoardFiles before = bench.Files();

  const Outcome lost = bench.Run({kFile}, kYes2);
  EXPECT_EQ(lost.status, 242) << lost.out << lost.err;
  EXPECT_EQ(lost.Events("power-off").size(), 1u);
  const Bytes half = bench.Flash();
  EXPECT_EQ(SectorsEqual(config, half, ContentOf(update)), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(SectorsEqual(config, half, before.flash).size(), 12u);

  // The operator sets the recovery switch and boots from the flash
  // diskette, which carries the update and the API plug-in.
  config.power_off_after_sector.reset();
  config.recovery = vpc::RecoverySwitch::kSet;
  // The board's files stay as the lost run left them while the settings change. The power fault
  // has to be cleared first, or the recovery run would be cut off as well.
  bench.SetConfig(config);
  omf::Header plugin;
  bench.WriteDos("BIOS.OAF", omf::BuildPluginFile(plugin, bench.SystemId(),
                                                  omf::BuildApiImage(bench.SystemId())));
  // No answers are supplied, so the recovery run has to finish without asking the operator
  // anything.
  const Outcome rec = bench.Run({kFile});

  EXPECT_EQ(rec.status, 243) << rec.out << rec.err;
  EXPECT_FALSE(rec.Shows("(y/[n])? y"));
  const BoardFiles after = bench.Files();
  EXPECT_EQ(after.flash, ContentOf(update));
  // Recovery starts again from the first sector and programs all 16, including the four that were
  // already new.
  EXPECT_EQ(rec.Events("sector").size(), 16u);
  EXPECT_TRUE(rec.Shows("CMOS configuration invalidated.\n"));
  // The clock registers below 0x0E run on; the configuration bytes
  // 0x10-0x2F are blanked, the rest is kept.
  for (int i = 0x0E; i < 128; ++i) {
    // Index 0x10 and 0x2F are both inside the blanked range; 0x0E, 0x0F and 0x30 upwards must
    // match the snapshot taken before the lost run.
    const uint8_t want = i >= 0x10 && i <= 0x2F ? 0xFF : before.cmos[i];
    EXPECT_EQ(after.cmos[i], want) << "CMOS index " << i;
  }
  EXPECT_TRUE(
      rec.Shows("\nTurn power off, set recovery switch back to NORMAL and reboot the "
                "system."));
}

// Neither the plug-in nor its fallback name opens: the report names the
// plug-in the operator is to put on the diskette.
TEST(Scenario, AMissingPlugInIsReportedByItsOwnName) {
  Bench bench;
  bench.WriteDos(kFile, BuildUpdate(bench, {}));
  const BoardFiles before = bench.Files();
  const Outcome o = bench.Run({kFile, "/NOAPI"}, kYes2);
  EXPECT_EQ(o.status, 55) << o.out << o.err;
  EXPECT_EQ(o.err, "BIOS.oaf: No such file or directory\n");
  EXPECT_TRUE(bench.Files() == before);
}

TEST(Scenario, OemDataAreaSurvivesTheUpdateByteForByte) {
  Bench bench;
  PutInstalledMicrocode(bench);
  const Bytes update = BuildUpdate(bench, {});
  bench.WriteDos(kFile, update);
  // Taken before the run, as the area is saved and written back during it.
  const Bytes oem = bench.Files().oem;

  const Outcome o = bench.Run({kFile}, kYes2);

  EXPECT_EQ(o.status, 240);
  EXPECT_TRUE(o.Shows("Save OEM Data Area.\n"));
  EXPECT_TRUE(o.Shows("Restore OEM Data Area.\n"));
  EXPECT_EQ(bench.Files().oem, oem);
  // Saved before the first sector, written back after the last.
  const std::vector<std::string> names = o.EventNames();
  // Gives the position of the first event with that name, so positions can be compared as times.
  const auto first = [&](const std::string& n) {
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  // Counts from the end of the list. With 10 events and the last sector at index 7 this is 2, and
  // 10 - 1 - 2 below gives 7 again.
  const auto last_sector = std::find(names.rbegin(), names.rend(), "sector") - names.rbegin();
  EXPECT_LT(first("oem-save"), first("sector"));
  // The cast keeps the arithmetic signed, like the iterator differences it is compared with.
  EXPECT_GT(first("oem-restore"), static_cast<long>(names.size()) - 1 - last_sector);
}

TEST(Scenario, NoModSkipsTheOemDataArea) {
  Bench bench;
  PutInstalledMicrocode(bench);
  bench.WriteDos(kFile, BuildUpdate(bench, {}));
  // /NOMOD leaves out the save as well as its messages, while the update still ends with the usual
  // 240.
  const Outcome o = bench.Run({kFile, "/NOMOD"}, kYes2);
  EXPECT_EQ(o.status, 240);
  EXPECT_FALSE(o.Shows("OEM Data Area"));
  EXPECT_TRUE(o.Events("oem-save").empty());
}

}  // namespace
}  // namespace scenario
