/*
 * Runs the console functions inside a TestMachine and compares what they leave on the emulated
 * screen, cell by cell with colours, and in the transcript that tm.out() returns. The code under
 * test goes into tm.Call as a function, and the result is empty unless that function ended the
 * run. Formatting is checked on plain buffers, while the time stamp and the delays use the
 * machine's virtual clock, so no result depends on the host's time.
 */
#include "core/console.h"

#include <gtest/gtest.h>

#include "core/format.h"
#include "core/options.h"
#include "support/test_machine.h"
#include "vpc/firmware/video.h"

namespace {

// Returns the full row with its trailing blanks, which is why callers cut it with substr before
// comparing.
std::string Row(vpc::Video& video, int row) {
  std::string text;
  for (int col = 0; col < vpc::Video::kColumns; ++col)
    text += static_cast<char>(video.CharAt(row, col));
  return text;
}

TEST(Format, Conversions) {
  struct Case {
    std::string expected;
    std::string actual;
  };
  char b[64];
  // The conversions share one buffer, so each result is copied into a string before the next call
  // overwrites it.
  auto f = [&b](auto... args) {
    Format(b, sizeof b, args...);
    return std::string(b);
  };
  const Case cases[] = {
      {"Sector 03", f("Sector %02d", 3)},
      {"01-0203 ", f("%02X-%02X%02X ", 1, 2, 3)},
      {"41160A00", f("%08lX", 0x41160A00u)},
      {"00ab", f("%04x", 0xAB)},
      {"ABCDEFGHIJKLMNOP", f("%.16s", "ABCDEFGHIJKLMNOPQRS")},
      {"-12|4294967295", f("%d|%u", -12, 0xFFFFFFFFu)},
      {"[ab  ][  ab]", f("[%-4s][%4s]", "ab", "ab")},
      {"100%", f("%d%%", 100)},
      {"x:A", f("x:%c", 'A')},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
  // Output never runs past the buffer.
  char small[5];
  // Five bytes hold four characters and the ending zero. The result counts the characters stored,
  // 4, and not the 11 that the full text would need, unlike snprintf.
  EXPECT_EQ(Format(small, sizeof small, "%s", "overflowing"), 4u);
  EXPECT_STREQ(small, "over");
}

TEST(Console, PercentInAFileNameReachesTheScreenUnchanged) {
  test::TestMachine tm;
  const auto ending = tm.Call([](::Run& run) {
    PrintMsg(run, "Loading flash memory update file %s:\n", "100%D.OMF");
    // The name is passed as a piece of text and not as a format, so its "%s" must not fetch an
    // argument. The null pointer ends the list of pieces.
    FatalExit(run, "ERROR: ", "A%sB.OMF", " - Checksum error.\n", nullptr);
  });
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->code, 1);
  EXPECT_EQ(tm.out(),
            "Loading flash memory update file 100%D.OMF:\nERROR: A%sB.OMF - Checksum error.\n");
}

TEST(Console, FlashWarningBarsInColourMode) {
  test::TestMachine tm;
  tm.Call([](::Run& run) {
    PrintMsg(run, "plain\n");
    // The bars take rows 0 to 2 although "plain" was printed before them. An empty row 3 follows,
    // so the next output starts on row 4.
    ShowFlashWarning(run);
    PrintMsg(run, "Updating Sector %02d", 0);
    ConsoleWrite(run, " ? Fail - Status: 01-0203 ", 3);
    ConsoleWrite(run, "\n", 0);
  });
  vpc::Video& video = tm.pc().video();
  EXPECT_EQ(Row(video, 1).substr(0, 74),
            "     SYSTEM MUST NOT BE SWITCHED OFF OR RESET WHILE FLASH PROGRAMMING     ");
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(video.AttrAt(row, 0), 0x3E) << row;  // yellow on cyan
    // The bars are 74 characters wide, so column 73 is their last coloured cell.
    EXPECT_EQ(video.AttrAt(row, 73), 0x3E) << row;
  }
  EXPECT_EQ(Row(video, 4).substr(0, 44), "Updating Sector 00 ? Fail - Status: 01-0203 ");
  EXPECT_EQ(video.AttrAt(4, 0), 0x07);
  // "Updating Sector 00" fills columns 0 to 17. The 26 characters written with colour 3 then take
  // columns 18 to 43, and both ends are checked.
  EXPECT_EQ(video.AttrAt(4, 18), 0x4F);  // bright white on red
  EXPECT_EQ(video.AttrAt(4, 43), 0x4F);
  EXPECT_EQ(tm.run().Con.TextAttribute, 0x07);  // colours restored
  // The transcript keeps the colour window's text in order.
  EXPECT_EQ(tm.out(),
            "plain\n"
            "     WARNING: !!!                                                         \n"
            "     SYSTEM MUST NOT BE SWITCHED OFF OR RESET WHILE FLASH PROGRAMMING     \n"
            "     IS IN PROCESS. OTHERWISE THE SYSTEM BIOS WILL BE DESTROYED.          \n"
            "\n"
            "Updating Sector 00 ? Fail - Status: 01-0203 \n");
}

TEST(Console, ClearWarningLinesBlanksTheBarsAndKeepsTheCursor) {
  test::TestMachine tm;
  tm.Call([](::Run& run) {
    ShowFlashWarning(run);
    ConsoleWrite(run, "Updating Sector 00 /\n\nBIOS update done.\n", 0);
    ClearWarningLines(run);
  });
  vpc::Video& video = tm.pc().video();
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(Row(video, row), std::string(80, ' ')) << row;
    EXPECT_EQ(video.AttrAt(row, 40), 0x07) << row;
  }
  EXPECT_EQ(Row(video, 4).substr(0, 20), "Updating Sector 00 /");
  // The text starts on row 4 and contains three line ends, which puts the cursor on row 7.
  // Clearing the bars above must bring it back there.
  EXPECT_EQ(video.cursor_row(), 7);
  EXPECT_EQ(video.cursor_col(), 0);
}

TEST(AskYesNo, Answers) {
  // The mode decides what a "no" does: kAskReturnOnNo returns 0, kAskEndOnNo ends the run. The Y
  // option or the recovery state 'R' turns even a typed "n" into 1, though the question is still
  // printed. The first character decides, so "Yes" passes and " y" does not, and Z counts as yes.
  struct Case {
    std::string input;
    int32_t mode;
    uint32_t flags;
    uint16_t recovery;
    int result;  // -1: the run ended with exit code 1
    std::string output;
  };
  const Case cases[] = {
      {"y\n", kAskEndOnNo, 0, 'N', 1, " (y/[n])? \n"},
      {"Yes\n", kAskEndOnNo, 0, 'N', 1, " (y/[n])? \n"},
      {"Z\n", kAskReturnOnNo, 0, 'N', 1, " (y/[n])? \n"},
      {"n\n", kAskReturnOnNo, 0, 'N', 0, " (y/[n])? \n"},
      {" y\n", kAskReturnOnNo, 0, 'N', 0, " (y/[n])? \n"},
      {"\n", kAskEndOnNo, 0, 'N', -1, " (y/[n])? - BREAK -\n"},
      {"", kAskEndOnNo, 0, 'N', -1, " (y/[n])? - BREAK -\n"},  // end of input
      {"n\n", kAskEndOnNo, opt::Y, 'N', 1, " (y/[n])? \n"},
      {"n\n", kAskEndOnNo, 0, 'R', 1, " (y/[n])? \n"},
  };
  for (const Case& c : cases) {
    test::TestMachine tm(vpc::BoardConfig{}, c.input);
    tm.run().OptionFlags = c.flags;
    tm.run().RecoveryState = c.recovery;
    // No case expects -2, so a call that leaves the result unset is noticed.
    int result = -2;
    const auto ending = tm.Call([&](::Run& run) { result = AskYesNo(run, c.mode); });
    // A run that ended never assigned the result, so the exit code is checked instead.
    if (c.result == -1) {
      ASSERT_TRUE(ending) << c.input;
      EXPECT_EQ(ending->code, 1);
    } else {
      EXPECT_FALSE(ending) << c.input;
      EXPECT_EQ(result, c.result) << c.input;
    }
    EXPECT_EQ(tm.out(), c.output) << c.input;
  }
}

TEST(FormatTimeStamp, SixteenCharactersAndTheNextByteUntouched) {
  vpc::BoardConfig config;
  config.fixed_clock = "2005-01-01T00:00:00";
  test::TestMachine tm(config);
  // Date and time take eight characters each with nothing between them. The mark at index 16 must
  // survive, which also shows that no ending zero is written.
  char stamp[18] = "#################";
  tm.Call([&](::Run& run) { FormatTimeStamp(run, stamp); });
  EXPECT_EQ(std::string(stamp, 17), "01/01/0500:00:00#");

  config.fixed_clock = "2004-12-31T23:59:07";
  test::TestMachine late(config);
  late.Call([&](::Run& run) { FormatTimeStamp(run, stamp); });
  EXPECT_EQ(std::string(stamp, 16), "12/31/0423:59:07");
}

TEST(Delays, TenMillisecondsOfVirtualTime) {
  test::TestMachine tm;
  const uint64_t start = tm.pc().clock().now_us();
  tm.Call([](::Run& run) {
    for (int i = 0; i < 400; ++i) Delay10ms(run);
  });
  // 400 waits of 10 ms make 4 seconds on the virtual clock, and the margin leaves room for the
  // cost of the calls themselves.
  const double seconds = (tm.pc().clock().now_us() - start) / 1e6;
  EXPECT_NEAR(seconds, 4.0, 0.2);
}

}  // namespace
