/*
 * Feeds whole command lines through parsing and the action table on a simulated machine and checks
 * how the run goes on or ends. Decide does the work for nearly all tests: it prepares the
 * arguments, runs the start-up steps in order and sorts the ending and the printed text into an
 * Outcome. Because it reads the complete output, each command line needs a fresh machine. The
 * remaining checks look at the table itself, at the update file name a row leaves in the Run, and
 * at rows that depend on the BIOS Service API.
 */
#include "driver/action_table.h"

#include <gtest/gtest.h>

#include <set>

#include "core/options.h"
#include "driver/command_line.h"
#include "driver/run_sequence.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "support/test_machine.h"

namespace {

// kGoOn means that the decision returned and the run would continue; the others are ways it ended.
// kOtherExit takes whatever fits none of them, including an expected message with other text
// before it.
enum class Outcome { kGoOn, kDone, kUsage, kIllegal, kOtherExit };

// Outcomes are compared by name so that a failed test prints words instead of numbers.
const char* Name(Outcome o) {
  switch (o) {
    case Outcome::kGoOn: return "go on";
    case Outcome::kDone: return "done";
    case Outcome::kUsage: return "usage";
    case Outcome::kIllegal: return "illegal";
    case Outcome::kOtherExit: return "other exit";
  }
  return "?";
}

vpc::BoardConfig Board() {
  vpc::BoardConfig config;
  // The name takes 1234 from the low half and 01 from the top byte; the A2 between them does not
  // appear in it.
  config.board_id = 0x01A21234;  // default names D1234_01.OMF
  return config;
}

// Parses the arguments and lets the table decide, as the run sequence does.
Outcome Decide(test::TestMachine& tm, const std::vector<std::string>& args) {
  // The parser takes char* arguments, so each string gets a writable copy with its closing zero,
  // kept alive until the call is over.
  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  for (const auto& a : args) {
    storage.emplace_back(a.begin(), a.end());
    storage.back().push_back(0);
  }
  for (auto& a : storage) argv.push_back(a.data());
  const auto ending = tm.Call([&](::Run& run) {
    // The board is queried first because default file names derive from its id. The decision comes
    // last, and it gets the argument count as well, since some rows limit it.
    QueryBoard(run);
    ParseCommandLine(run, static_cast<int>(argv.size()), argv.data());
    PlaceWorkAreas(run);
    RunDecision(run, static_cast<int>(argv.size()));
  });
  if (!ending) return Outcome::kGoOn;
  if (ending->kind != vpc::EndingKind::kExit) return Outcome::kOtherExit;
  if (ending->code == 0) return Outcome::kDone;
  // The output must equal the usage text exactly, and likewise the message below. If API discovery
  // has printed something first, the same refusal counts as kOtherExit.
  if (ending->code == 1 && tm.out() == kUsageText) return Outcome::kUsage;
  if (ending->code == 1 && tm.out() == "Illegal option\n") return Outcome::kIllegal;
  return Outcome::kOtherExit;
}

// The row number only labels a failure; the test sees the outcome, not which row was picked.
// Several command lines may carry the same number.
struct RowCase {
  int row;  // 0: no row applies
  std::vector<std::string> options;
  Outcome outcome;
};

// One command line for every row that needs neither the API nor a file.
const RowCase kRows[] = {
    {3, {"/ARCHIVE"}, Outcome::kGoOn},
    {4, {"/ARCHIVE", "/STD"}, Outcome::kGoOn},
    {5, {"/ARCHIVE", "/Y"}, Outcome::kGoOn},
    {6, {"/STD", "/Y", "/ARCHIVE"}, Outcome::kGoOn},
    {7, {"/ARCHIVE", "A.OMF"}, Outcome::kGoOn},
    {8, {"/ARCHIVE", "A.OMF", "/STD"}, Outcome::kGoOn},
    {9, {"/ARCHIVE", "A.OMF", "/Y"}, Outcome::kGoOn},
    {10, {"/ARCHIVE", "A.OMF", "/Y", "/STD"}, Outcome::kGoOn},
    {26, {"/BEEP"}, Outcome::kUsage},
    {29, {"/FACTORY"}, Outcome::kUsage},
    {30, {"/MODULE(A,0F)"}, Outcome::kGoOn},
    {31, {"/MODULE(A,0F)", "/Y"}, Outcome::kGoOn},
    {32, {"/MODULE(A,0F)", "/U"}, Outcome::kGoOn},
    {33, {"/MODULE(A,0F)", "/U", "/Y"}, Outcome::kGoOn},
    {34, {"BIOS.OMF"}, Outcome::kGoOn},
    {35, {"BIOS.OMF", "/Y"}, Outcome::kGoOn},
    {36, {"BIOS.OMF", "/U"}, Outcome::kGoOn},
    {37, {"BIOS.OMF", "/U", "/Y"}, Outcome::kGoOn},
    {38, {"BIOS.OMF", "/NOP6"}, Outcome::kGoOn},
    {39, {"BIOS.OMF", "/Y", "/NOP6"}, Outcome::kGoOn},
    {40, {"BIOS.OMF", "/U", "/Y", "/NOP6"}, Outcome::kGoOn},
    {41, {"/?"}, Outcome::kUsage},
    {42, {"/INFO"}, Outcome::kGoOn},
    {42, {"/PROM"}, Outcome::kGoOn},
    {43, {}, Outcome::kUsage},
    {44, {"/NOP6"}, Outcome::kUsage},
    {45, {"/OEM"}, Outcome::kUsage},
    {46, {"/P6"}, Outcome::kGoOn},
    {47, {"/P6", "/NOP6"}, Outcome::kIllegal},
    {48, {"/P6", "/FACTORY"}, Outcome::kGoOn},
    {49, {"/P6", "/FACTORY", "/Y"}, Outcome::kGoOn},
    {50, {"/P6", "/Y"}, Outcome::kGoOn},
    {51, {"/P6", "/U"}, Outcome::kGoOn},
    {52, {"/P6", "/U", "/Y"}, Outcome::kGoOn},
    {53, {"/RESETCCR"}, Outcome::kUsage},
    {54, {"/U"}, Outcome::kUsage},
    {55, {"/Y"}, Outcome::kUsage},
    {28, {"/SPROC"}, Outcome::kIllegal},
    {28, {"/FMB", "/P6"}, Outcome::kIllegal},
    {0, {"/NOAPI"}, Outcome::kIllegal},  // row 43 needs fewer than 2 arguments
    {0, {"/NORESET"}, Outcome::kIllegal},
    {0, {"/KEY(AB)"}, Outcome::kIllegal},
    {0, {"/X16MB(1)"}, Outcome::kIllegal},
    {0, {"/?", "/Y"}, Outcome::kIllegal},
    {0, {"/Y", "/?"}, Outcome::kIllegal},  // row 41 needs at most 2 arguments
    {0, {"/AUTO", "/BEEP"}, Outcome::kIllegal},
    {0, {"/CMOS", "/Y"}, Outcome::kIllegal},
    {0, {"/OEM", "/Y"}, Outcome::kIllegal},
    {0, {"/FACTORY", "/Y"}, Outcome::kIllegal},
};

TEST(ActionTable, EveryRowDecidesItsCommandLine) {
  for (const RowCase& c : kRows) {
    test::TestMachine tm(Board());
    // The program name counts as an argument, so the case without options has a count of 1 and
    // meets the limit of row 43.
    std::vector<std::string> args = {"ROMSMITH.EXE"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string joined;
    for (auto& a : c.options) joined += a + " ";
    EXPECT_STREQ(Name(Decide(tm, args)), Name(c.outcome)) << "row " << c.row << ": " << joined;
  }
}

// These options leave the choice of row alone: added to a line that goes on it still goes on, and
// added to one that shows the usage it still does. Both directions are tried, each on its own
// machine.
TEST(ActionTable, FreeOptionsPickTheSameRow) {
  for (const char* free : {"/NORESET", "/NOAPI", "/NOMOD", "/KEY(X)", "/X16MB(1)"}) {
    test::TestMachine tm(Board());
    EXPECT_STREQ(Name(Decide(tm, {"ROMSMITH.EXE", "BIOS.OMF", "/Y", free})), Name(Outcome::kGoOn))
        << free;
    test::TestMachine usage(Board());
    EXPECT_STREQ(Name(Decide(usage, {"ROMSMITH.EXE", "/U", free})), Name(Outcome::kUsage)) << free;
  }
}

TEST(ActionTable, NoTwoRowsShareAPattern) {
  std::set<uint32_t> patterns;
  // insert reports false for a pattern that is already in the set, so a duplicate fails here at
  // once. The count below then also pins the table to 55 rows.
  for (const ActionRow& row : kActionTable) EXPECT_TRUE(patterns.insert(row.Pattern).second);
  EXPECT_EQ(patterns.size(), 55u);
}

TEST(ActionTable, ArchiveRowsBuildTheDefaultName) {
  test::TestMachine tm(Board());
  ASSERT_EQ(Name(Decide(tm, {"ROMSMITH.EXE", "/ARCHIVE"})), Name(Outcome::kGoOn));
  // No file was named, so the name must come from the board id.
  EXPECT_STREQ(tm.run().UpdateFileName, "D1234_01.OMF");
}

TEST(FindAutoUpdateFile, PrefersOcfThenEncThenOmf) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> options;
    std::string expected;
  };
  // The option sets the first letter of the name: D for /AUTO, N for /NAUTO, B for /BAUTO. Where
  // both an .OMF and an .OCF file exist, the .OCF one must win.
  const Case cases[] = {
      {{"D1234_01.ENC"}, {"/AUTO"}, "D1234_01.ENC"},
      {{"D1234_01.OMF", "D1234_01.OCF"}, {"/AUTO", "/Y"}, "D1234_01.OCF"},
      {{"d1234_01.omf"}, {"/AUTO", "/U"}, "D1234_01.OMF"},  // DOS names ignore case
      {{"N1234_01.OMF"}, {"/NAUTO"}, "N1234_01.OMF"},
      {{"B1234_01.OMF"}, {"/BAUTO", "/NOP6", "/Y"}, "B1234_01.OMF"},
      {{"D1234_01.OMF"}, {"/AUTO", "/U", "/Y", "/BEEP"}, "D1234_01.OMF"},
      // The remaining rows of the family, one command line each.
      {{"N1234_01.OMF"}, {"/NAUTO", "/Y"}, "N1234_01.OMF"},
      {{"B1234_01.OMF"}, {"/BAUTO"}, "B1234_01.OMF"},
      {{"B1234_01.OMF"}, {"/BAUTO", "/Y"}, "B1234_01.OMF"},
      {{"B1234_01.OMF"}, {"/BAUTO", "/NOP6"}, "B1234_01.OMF"},
      {{"D1234_01.OMF"}, {"/AUTO", "/U", "/BEEP"}, "D1234_01.OMF"},
      {{"D1234_01.OMF"}, {"/AUTO", "/U", "/Y"}, "D1234_01.OMF"},
      {{"D1234_01.OMF"}, {"/AUTO", "/NOP6"}, "D1234_01.OMF"},
      {{"D1234_01.OMF"}, {"/AUTO", "/Y", "/NOP6"}, "D1234_01.OMF"},
      {{"D1234_01.OMF"}, {"/AUTO", "/U", "/Y", "/NOP6"}, "D1234_01.OMF"},
  };
  for (const Case& c : cases) {
    test::TestMachine tm(Board());
    // One byte is enough, as the decision looks for the file by name and these runs stop before
    // its content matters.
    for (const auto& f : c.files) tm.dir().Write(f, "x");
    std::vector<std::string> args = {"ROMSMITH.EXE"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(Name(Decide(tm, args)), Name(Outcome::kGoOn)) << c.expected;
    // The name is the one built in capitals, even where the file on disk is in lower case.
    EXPECT_STREQ(tm.run().UpdateFileName, c.expected.c_str());
  }
}

TEST(FindAutoUpdateFile, MissingFileIsReportedWithItsOmfName) {
  test::TestMachine tm(Board());
  EXPECT_STREQ(Name(Decide(tm, {"ROMSMITH.EXE", "/AUTO"})), Name(Outcome::kOtherExit));
  // No extension matched, and the error names the .OMF form alone, not the .OCF or .ENC one.
  EXPECT_EQ(tm.err(), "D1234_01.OMF: No such file or directory\n");
}

}  // namespace

namespace {

// /CMOS and /CAUTO apply only when the API can be made ready; otherwise no
// row is left and the command line is illegal.
TEST(ActionTable, ApiRowsDependOnTheApi) {
  // Only the end of the output is compared, because discovery writes its own messages first. For
  // that reason an illegal option is expected here as kOtherExit, with the message itself checked
  // through out_tail.
  struct Case {
    std::vector<std::string> options;
    bool api;
    Outcome outcome;
    std::string out_tail;
  };
  const Case cases[] = {
      // The NVRAM archive, then with /STD the CMOS archive, under the "C" name.
      {{"/CMOS"}, true, Outcome::kDone, "Initializing...\n\nC1234_01.OMF has been written.\n"},
      {{"/CMOS", "/STD"},
       true,
       Outcome::kDone,
       "Initializing...\nC1234_01.OMF has been written.\n"},
      {{"/CAUTO"}, true, Outcome::kOtherExit, ""},  // ends with the missing configuration file
      {{"/CMOS"}, false, Outcome::kOtherExit, "Illegal option\n"},
      {{"/CMOS", "/STD"}, false, Outcome::kOtherExit, "Illegal option\n"},
      {{"/CAUTO"}, false, Outcome::kOtherExit, "Illegal option\n"},
  };
  for (const Case& c : cases) {
    vpc::BoardConfig config = Board();
    if (!c.api) config.api_header = vpc::ApiHeaderState::kAbsent;
    test::TestMachine tm(config);
    std::vector<std::string> args = {"ROMSMITH.EXE"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Discovery prints its own messages first.
    EXPECT_STREQ(Name(Decide(tm, args)), Name(c.outcome)) << c.options[0];
    const std::string& out = tm.out();
    // The min keeps the start position from wrapping below zero when the output is shorter than
    // the tail: with 5 characters against 15 the whole output is compared and simply differs. An
    // empty tail matches any output.
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), c.out_tail.size())), c.out_tail)
        << c.options[0] << " api " << c.api;
    // With the API ready the row does apply, and the run then ends on the configuration file,
    // which this test has not created.
    if (c.options[0] == "/CAUTO" && c.api) {
      EXPECT_EQ(tm.err(), "C1234_01.OMF: No such file or directory\n");
    }
  }
}

}  // namespace
