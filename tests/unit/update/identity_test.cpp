// The BIOS release identifier, its printed forms, the display of a file
// being loaded, the comparison of the installed BIOS with an update, and the
// default file names built from the board identity.

#include "update/identity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/options.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "lib/omf.h"
#include "platform/board_services.h"
#include "support/test_machine.h"
#include "update/cmos_loss.h"

namespace {

constexpr uint32_t kInstalled = 0x41160A00;  // the default board's release, kind 2

// The release splits by hex digit and bit. In 0x41160A00 the top digit 4 ends the version (V4.04)
// and the next three give R1.16. Byte 0x0A holds the kind in bits 0-2 (2, V4.0) and the letter in
// bits 3-7 (1, A). In 0x9FFFFBFF, byte 0xFB gives kind 3 and letter 31, which prints as an
// underscore, while a letter value of 0 prints a blank. Kinds 0 and 7 show the placeholder text.
TEST(BiosIdentity, PrintedForms) {
  struct Case {
    uint32_t release;
    const char* line;
  };
  const Case cases[] = {
      {0x41160A00, "BIOS-ID  : 41160A00    Phoenix V4.04 R1.16A"},
      {0x20010100, "BIOS-ID  : 20010100    Phoenix V1.02 R0.01 "},
      {0x9FFFFBFF, "BIOS-ID  : 9FFFFBFF    Phoenix cME FirstBIOS V5.09 RF.FF_"},
      {0x00000000, "BIOS-ID  : 00000000    ........V?.?0 R0.00 "},
      {0x12340700, "BIOS-ID  : 12340700    ........V?.?1 R2.34 "},  // kind 7
  };
  for (const Case& c : cases) {
    test::TestMachine tm;
    tm.Call([&](::Run& run) { PrintBiosId(run, c.release); });
    EXPECT_EQ(tm.out(), c.line);
  }
  test::TestMachine tm;
  // PrintBiosKind takes the kind in the high half of its byte, unlike the release, and ends its
  // line itself. That is why 0x2D prints as kind 2.
  tm.Call([](::Run& run) {
    PrintBiosKind(run, 0x2D);  // bits 4-7 only
    PrintBiosKind(run, 0x30);
    PrintBiosKind(run, 0x40);
  });
  EXPECT_EQ(tm.out(), "Phoenix V4.0\nPhoenix cME FirstBIOS V5.0\n........V?.?\n");
}

TEST(BiosIdentity, ReleaseFromIdText) {
  struct Case {
    const char* text;
    uint32_t release;
  };
  const Case cases[] = {
      {"1A2b3C4d", 0x1A2B3C4D},
      {"41160A00", 0x41160A00},
      {"ffffffff", 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    // Only the eight digits are filled in. They are read as hex in either case, first digit
    // highest, with no terminator needed between them and what follows.
    uint8_t header[kHeaderSize] = {};
    for (int i = 0; i < 8; ++i) header[hdr::IdText + i] = static_cast<uint8_t>(c.text[i]);
    EXPECT_EQ(ReleaseFromIdText(header), c.release) << c.text;
  }
}

// The stamp is 8 characters of date directly followed by 8 of time, and a full stamp is shown with
// a blank between them. A zero byte ends the ID text, so the third case shows only AB. The strings
// with control bytes are built with an explicit length of 16, since a plain literal would be cut
// at the zero.
TEST(ShowFileInfo, DateStampAndIdText) {
  struct Case {
    std::string date;
    std::string id;
    bool config_run;
    std::string shown;
  };
  const Case cases[] = {
      {"12/31/0423:59:07", "41160A00 RSc-Arc", false,
       "Loading flash memory update file A.OMF:\n12/31/04 23:59:07   41160A00 RSc-Arc\n"},
      // 0x1A ends the text: no blank between date and time either.
      {std::string("12/31/0423:59:0\x1A", 16), "41160A00", false,
       "Loading flash memory update file A.OMF:\n12/31/0423:59:0   41160A00        \n"},
      {"01/01/0500:00:00", std::string("AB\0CDEFGHIJKLMN", 16), true,
       "Loading configuration update file A.OMF:\n01/01/05 00:00:00   AB\n"},
  };
  for (const Case& c : cases) {
    test::TestMachine tm;
    omf::Header h;
    h.DateStamp = c.date;
    h.IdText = c.id;
    const auto head = omf::EncodeHeader(h);
    // This flag alone picks the wording of the first line, flash memory or configuration.
    tm.run().ConfigRun = c.config_run;
    tm.Call([&](::Run& run) { ShowFileInfo(run, "A.OMF", head.data()); });
    EXPECT_EQ(tm.out(), c.shown);
  }
}

// --- Release comparison -----------------------------------------------------

enum class End { kGoesOn, kExit0, kExit1, kExit3, kBeepsForever };

// One scenario for CompareBiosRelease: what the board reports, what the file's header says, the
// options and typed input, and the expected outcome. An empty installed or limit means that the
// board reports none. The kind is set separately from the release, and it is what the kind warning
// goes by.
struct CompareCase {
  const char* what;
  std::optional<uint32_t> installed;
  std::optional<uint32_t> limit;
  uint32_t update;
  uint8_t kind;
  uint8_t image_type;
  uint32_t flags;
  std::string input;
  End end;
  std::string shown;
  bool cmos_lost;
};

// The tail of a question that was answered with yes, typed or given by /Y. A refusal prints the
// BREAK text in place of the newline, so those cases spell their output out.
const std::string kAsk = " (y/[n])? \n";
// Ends in the middle of the update's line, so that each case can add its own identifier.
const std::string kLines =
    "Installed SYSTEM ->BIOS-ID  : 41160A00    Phoenix V4.04 R1.16A\n"
    "Update SYSTEM    ->";
const std::string kContinue = "\n\nContinue reprogramming the flash memory";
// Built at start-up from kAsk, which must therefore stay defined above it. It holds both
// questions, because a different kind also costs the CMOS settings.
const std::string kKindWarning =
    "Installed SYSTEM BIOS: Phoenix V4.0\n"
    "Update SYSTEM BIOS:    Phoenix V1.0\n"
    "WARNING: Update SYSTEM BIOS is of different kind.\n\n"
    "\nContinue reprogramming the flash memory" +
    kAsk + "WARNING: CMOS Setup configuration data will be lost. Continue" + kAsk;

// The expected outputs fix the order of the decisions. An update not above the board's limit ends
// with exit code 3, even for image type 0. Image type 0 otherwise passes without a word. A
// different kind, or no installed release, leads to the two questions and no older or same
// message. Only with equal kinds are the releases compared, and there /U ends with exit code 0
// unless the update is newer.
TEST(CompareBiosRelease, Paths) {
  using opt::Beep;
  using opt::U;
  using opt::Y;
  // The low byte plays no part: 0x41160A7F counts as the same as 0x41160A00 and is shown that way.
  // The letter does count, as 0x41161200 (B) is newer than 0x41160A00 (A). With the limit
  // 0x411709FF the update 0x41170900 is refused, while 0x411609FF lets 0x41170A00 through.
  const CompareCase cases[] = {
      {"newer",
       kInstalled,
       {},
       0x41170A00,
       2,
       1,
       0,
       "y\n",
       End::kGoesOn,
       kLines + "BIOS-ID  : 41170A00    Phoenix V4.04 R1.17A" + kContinue + kAsk,
       false},
      {"same but for the build byte",
       kInstalled,
       {},
       0x41160A7F,
       2,
       1,
       Y,
       "",
       End::kGoesOn,
       "WARNING: Update SYSTEM BIOS is the same as installed SYSTEM BIOS.\n" + kLines +
           "BIOS-ID  : 41160A00    Phoenix V4.04 R1.16A" + kContinue + kAsk,
       false},
      {"older",
       kInstalled,
       {},
       0x41150A00,
       2,
       4,
       Y,
       "",
       End::kGoesOn,
       "WARNING: Update SYSTEM BIOS is older than installed SYSTEM BIOS.\n" + kLines +
           "BIOS-ID  : 41150A00    Phoenix V4.04 R1.15A" + kContinue + kAsk,
       false},
      {"operator declines",
       kInstalled,
       {},
       0x41170A00,
       2,
       1,
       0,
       "n\n",
       End::kExit1,
       kLines + "BIOS-ID  : 41170A00    Phoenix V4.04 R1.17A" + kContinue + " (y/[n])? - BREAK -\n",
       false},
      {"/U same",
       kInstalled,
       {},
       0x41160A01,
       2,
       1,
       U,
       "",
       End::kExit0,
       "The installed BIOS is up-to-date.\n",
       false},
      {"/U older",
       kInstalled,
       {},
       0x40160A00,
       2,
       1,
       U | Y,
       "",
       End::kExit0,
       "The installed BIOS is up-to-date.\n",
       false},
      {"/U newer",
       kInstalled,
       {},
       0x41161200,
       2,
       1,
       U | Y,
       "",
       End::kGoesOn,
       kLines + "BIOS-ID  : 41161200    Phoenix V4.04 R1.16B" + kContinue + kAsk,
       false},
      {"/U /BEEP same",
       kInstalled,
       {},
       kInstalled,
       2,
       1,
       U | Beep,
       "",
       End::kBeepsForever,
       "The installed BIOS is up-to-date.\n",
       false},
      {"other kind", kInstalled, {}, 0x41170900, 1, 1, Y, "", End::kGoesOn, kKindWarning, true},
      {"other kind, declined",
       kInstalled,
       {},
       0x41170900,
       1,
       2,
       0,
       "n\n",
       End::kExit1,
       "Installed SYSTEM BIOS: Phoenix V4.0\nUpdate SYSTEM BIOS:    Phoenix V1.0\n"
       "WARNING: Update SYSTEM BIOS is of different kind.\n\n"
       "\nContinue reprogramming the flash memory (y/[n])? - BREAK -\n",
       false},
      {"other kind, CMOS loss declined",
       kInstalled,
       {},
       0x41170900,
       1,
       1,
       0,
       "y\nn\n",
       End::kExit1,
       "Installed SYSTEM BIOS: Phoenix V4.0\nUpdate SYSTEM BIOS:    Phoenix V1.0\n"
       "WARNING: Update SYSTEM BIOS is of different kind.\n\n"
       "\nContinue reprogramming the flash memory" +
           kAsk +
           "WARNING: CMOS Setup configuration data will be lost. Continue (y/[n])? - BREAK -\n",
       false},
      // ImageType 0: no kind warning and no comparison, even with /U.
      {"other kind, image type 0",
       kInstalled,
       {},
       0x30000100,
       1,
       0,
       U,
       "",
       End::kGoesOn,
       "",
       false},
      {"other kind, image type 0, limit", kInstalled, 0x41000000, 0x30000100, 1, 0, Y, "",
       End::kExit3, "ERROR: Wrong BIOS release for this board!\n", false},
      {"limit equals update", kInstalled, 0x411709FF, 0x41170900, 2, 1, Y, "", End::kExit3,
       "ERROR: Wrong BIOS release for this board!\n", false},
      {"limit below update", kInstalled, 0x411609FF, 0x41170A00, 2, 1, Y, "", End::kGoesOn,
       kLines + "BIOS-ID  : 41170A00    Phoenix V4.04 R1.17A" + kContinue + kAsk, false},
      {"no installed release",
       std::nullopt,
       {},
       0x41170A00,
       2,
       1,
       Y,
       "",
       End::kGoesOn,
       "Installed SYSTEM BIOS: ........V?.?\nUpdate SYSTEM BIOS:    Phoenix V4.0\n"
       "WARNING: Update SYSTEM BIOS is of different kind.\n\n"
       "\nContinue reprogramming the flash memory" +
           kAsk + "WARNING: CMOS Setup configuration data will be lost. Continue" + kAsk,
       true},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.what);
    vpc::BoardConfig config;
    config.bios_release = c.installed;
    config.release_limit = c.limit;
    // The typed answers are queued before the code runs; cases with /Y leave them empty and must
    // get by without input.
    test::TestMachine tm(config, c.input);
    omf::Header h;
    h.SetRelease(c.update);
    h.SetBiosKind(c.kind);
    h.SetImageType(c.image_type);
    const auto head = omf::EncodeHeader(h);
    // CompareBiosRelease takes the update's data from UpdateHeader, so the encoded header has to
    // be in place before the call.
    std::copy(head.begin(), head.end(), tm.run().UpdateHeader);
    const auto ending = tm.Call([&](::Run& run) {
      // QueryBoard comes first because the comparison relies on the release and limit that the
      // board reports.
      QueryBoard(run);
      run.OptionFlags = opt::FileNamed | c.flags;
      CompareBiosRelease(run);
    });
    switch (c.end) {
      // No ending means that the function returned and programming may go on.
      case End::kGoesOn: EXPECT_FALSE(ending); break;
      case End::kExit0:
      case End::kExit1:
      case End::kExit3:
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->kind, vpc::EndingKind::kExit);
        EXPECT_EQ(ending->code, c.end == End::kExit0 ? 0 : c.end == End::kExit1 ? 1 : 3);
        break;
      // The alarm never returns by itself, so the virtual PC ends the run with its own kind of
      // ending, and there is no exit code to compare.
      case End::kBeepsForever:
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->kind, vpc::EndingKind::kPowerOffAlarm);
        break;
    }
    EXPECT_EQ(tm.out(), c.shown);
    // The request is set only once both questions have been answered with yes. Declining either
    // one leaves it at 0, so a cancelled update does not cost the operator the CMOS settings.
    EXPECT_EQ(tm.run().CmosInvalidateRequest, c.cmos_lost ? 0xFFFF : 0);
  }
}

// The warning is asked only in normal mode; the CMOS configuration is marked
// for invalidation in every state.
TEST(WarnCmosLoss, AsksOnlyInNormalMode) {
  struct Case {
    vpc::RecoverySwitch recovery;
    std::string shown;
  };
  const Case cases[] = {
      {vpc::RecoverySwitch::kNormal,
       "WARNING: CMOS Setup configuration data will be lost. Continue (y/[n])? \n"},
      {vpc::RecoverySwitch::kSet, ""},
      {vpc::RecoverySwitch::kNotReported, ""},
  };
  for (const Case& c : cases) {
    vpc::BoardConfig config;
    config.recovery = c.recovery;
    // The same answer is queued for all three states; only the normal one has a question to use it
    // on.
    test::TestMachine tm(config, "y\n");
    EXPECT_FALSE(tm.Call([](::Run& run) {
      QueryBoard(run);
      WarnCmosLoss(run);
    }));
    EXPECT_EQ(tm.out(), c.shown);
    EXPECT_EQ(tm.run().CmosInvalidateRequest, 0xFFFF);
  }
}

TEST(MakeDefaultFileName, FromTheBoardIdentity) {
  struct Case {
    uint32_t system_id;
    uint32_t flags;
    const char* name;
  };
  const Case cases[] = {
      {0x00A0C411, 0, "D<411_00.OMF"},
      {0x07001234, 0, "D1234_07.OMF"},
      {0x08FFABCD, 0, "D:;<=_A0.OMF"},  // bits 16-23 never appear
      {0xFF00EF09, 0, "D>?09__7.OMF"},
      {0x4D000000, 0, "D0000_I5.OMF"},
      {0x00001234, opt::Cmos, "C1234_00.OMF"},
      {0x00001234, opt::CAuto, "C1234_00.OMF"},
      {0x00001234, opt::NAuto, "N1234_00.OMF"},
      {0x00001234, opt::BAuto, "B1234_00.OMF"},
      {0x00001234, opt::Cmos | opt::NAuto, "N1234_00.OMF"},
      {0x00001234, opt::NAuto | opt::BAuto, "B1234_00.OMF"},
  };
  for (const Case& c : cases) {
    test::TestMachine tm;
    tm.run().BoardSystemId = c.system_id;
    tm.run().OptionFlags = c.flags;
    char buffer[14];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    MakeDefaultFileName(tm.run(), buffer);
    EXPECT_STREQ(buffer, c.name);
    EXPECT_EQ(buffer[13], '#');
  }
}

}  // namespace
