/*
 * Checks the command-line parser by comparing its option flags against a table of argument lists,
 * then checks option values, key bytes, hex digit helpers and the usage text. Parse turns each
 * list into a writable argv and runs ParseCommandLine on the caller's TestMachine, whose run then
 * holds the results. The arguments must be writable because the parser changes their characters in
 * place. A test that looks at text afterwards passes its own storage, which keeps those characters
 * alive after Parse returns.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/options.h"
#include "support/test_machine.h"
#include "support/text.h"

namespace {

// The flags are compared for equality, so an extra bit fails a case just as a missing one does.
struct ParseCase {
  std::vector<std::string> args;  // argument 0 first
  uint32_t flags;
};

// Copies the strings first and takes the pointers in a second loop, because adding the ending zero
// can move a string's characters. A storage passed in should be empty: whatever it already holds
// would come first in argv.
uint32_t Parse(test::TestMachine& tm, std::vector<std::string> args,
               std::vector<std::vector<char>>* storage = nullptr) {
  std::vector<std::vector<char>> local;
  auto& keep = storage ? *storage : local;
  std::vector<char*> argv;
  for (auto& a : args) {
    keep.emplace_back(a.begin(), a.end());
    keep.back().push_back(0);
  }
  for (auto& a : keep) argv.push_back(a.data());
  ParseCommandLine(tm.run(), static_cast<int>(argv.size()), argv.data());
  return tm.run().OptionFlags;
}

constexpr const char* kProgram = "C:\\ROMSMITH.EXE";

TEST(ParseCommandLine, OptionsAndArguments) {
  // The order of options matters: "/Y /?" leaves Usage alone, while "/? /Y" gives both, so "/?"
  // replaces the flags before it and later options add to theirs. An illegal option ends the
  // matter, as "/XYZ /?" stays Illegal. Text after a closing bracket is ignored in "/X16MB(2)ZZ",
  // but a missing bracket is refused. The program's own name is checked too, without regard to
  // case or directory.
  const ParseCase cases[] = {
      {{kProgram}, 0},
      {{"c:\\tools\\romsmith.exe"}, 0},
      {{"C:\\FLASH.EXE"}, opt::Illegal},
      {{"C:\\FLASH.EXE", "/?"}, opt::Illegal},
      {{kProgram, "bios.omf"}, opt::FileNamed},
      {{kProgram, "X.OMF.BAK"}, opt::FileNamed},
      {{kProgram, "BIOS.ROM"}, opt::Illegal},
      {{kProgram, "A.ENC", "B.ROM"}, opt::FileNamed},  // the second name is skipped
      {{kProgram, "/archive", "/y", "/std"}, opt::Archive | opt::Y | opt::Std},
      {{kProgram, "/INFO"}, opt::Info},
      {{kProgram, "/PROM"}, opt::Info},
      {{kProgram, "/AUTO", "/U", "/BEEP"}, opt::Auto | opt::U | opt::Beep},
      {{kProgram, "/NAUTO", "/BAUTO", "/CAUTO"}, opt::NAuto | opt::BAuto | opt::CAuto},
      {{kProgram, "/NOAPI", "/NORESET", "/NOMOD", "/NOP6"},
       opt::NoApi | opt::NoReset | opt::NoMod | opt::NoP6},
      {{kProgram, "/OEM", "/RESETCCR", "/SPROC", "/FMB", "/FACTORY", "/P6", "/CMOS"},
       opt::Oem | opt::ResetCcr | opt::SProc | opt::Fmb | opt::Factory | opt::P6 | opt::Cmos},
      {{kProgram, "/Y", "/Y"}, opt::Y},
      {{kProgram, "/Y", "/?"}, opt::Usage},
      {{kProgram, "/?", "/Y"}, opt::Usage | opt::Y},
      {{kProgram, "/XYZ", "/?"}, opt::Illegal},
      {{kProgram, "/AUTOX"}, opt::Illegal},
      {{kProgram, "/X16MB(0)"}, opt::X16Mb},
      {{kProgram, "/X16MB(2)ZZ"}, opt::X16Mb},
      {{kProgram, "/X16MB(G)"}, opt::Illegal},
      {{kProgram, "/X16MB(1"}, opt::Illegal},
      {{kProgram, "/X16MB()"}, opt::Illegal},
      {{kProgram, "/X16MB("}, opt::Illegal},
      {{kProgram, "/MODULE(A,0F)"}, opt::Module},
      {{kProgram, "/MODULE(A,0G)"}, opt::Illegal},
      {{kProgram, "/MODULE(A0F)"}, opt::Illegal},
      {{kProgram, "/MODULE(A,0F"}, opt::Illegal},
      {{kProgram, "/MODULE("}, opt::Illegal},
      {{kProgram, "/KEY()"}, opt::Key},
      {{kProgram, "/KEY(ABC)"}, opt::Key},
      {{kProgram, "/KEY(ABCDEFGHI)"}, opt::Illegal},
      {{kProgram, "/KEY(ABC"}, opt::Illegal},
      {{kProgram, "/KEY("}, opt::Illegal},
  };
  for (const ParseCase& c : cases) {
    // Flags collect in the run, so each case gets a new machine.
    test::TestMachine tm;
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    EXPECT_EQ(Parse(tm, c.args), c.flags) << joined;
  }
}

TEST(ParseCommandLine, OptionValues) {
  {
    test::TestMachine tm;
    Parse(tm, {kProgram, "/X16MB(F)"});
    // The hex digit counts steps of 16 MB: F is 15, and 15 * 0x1000000 = 0x0F000000.
    EXPECT_EQ(tm.run().WorkBase, 0x0F000000u);
  }
  {
    test::TestMachine tm;
    Parse(tm, {kProgram, "/module(a,0f)"});
    // The class stays a letter, made upper case, while the two characters after the comma are read
    // as a hex number.
    EXPECT_EQ(tm.run().RequestedClassCode, 'A');
    EXPECT_EQ(tm.run().RequestedSubClassCode, 0x0F);
  }
  {
    test::TestMachine tm;
    std::vector<std::vector<char>> storage;
    // The storage outlives the read of UpdateFileName, so the check holds even if the run keeps a
    // pointer into the argument.
    Parse(tm, {kProgram, "bios.omf", "second.omf"}, &storage);
    EXPECT_STREQ(tm.run().UpdateFileName, "BIOS.OMF");
  }
  {
    // A refused name is still the update file name.
    test::TestMachine tm;
    std::vector<std::vector<char>> storage;
    Parse(tm, {kProgram, "bios.rom"}, &storage);
    EXPECT_STREQ(tm.run().UpdateFileName, "BIOS.ROM");
  }
}

TEST(ParseCommandLine, KeyTextReplacesTheStartOfTheKey) {
  test::TestMachine tm;
  uint8_t before[8];
  std::memcpy(before, tm.run().Keys.CurrentKey, 8);
  std::vector<std::vector<char>> storage;
  Parse(tm, {kProgram, "/key(abc)"}, &storage);
  // Three characters replace three bytes of the key, and the other five keep their earlier values.
  EXPECT_EQ(std::memcmp(tm.run().Keys.CurrentKey, "ABC", 3), 0);
  EXPECT_EQ(std::memcmp(tm.run().Keys.CurrentKey + 3, before + 3, 5), 0);
  EXPECT_STREQ(storage[1].data(), "/KEY(ABC");  // the bracket became the end of the string

  test::TestMachine eight;
  Parse(eight, {kProgram, "/KEY(12345678)"});
  EXPECT_EQ(std::memcmp(eight.run().Keys.CurrentKey, "12345678", 8), 0);

  // Nine characters are one too many, and none of them may reach the key. The comparison with
  // bytes taken from the first machine relies on new machines starting with the same key.
  test::TestMachine nine;
  Parse(nine, {kProgram, "/KEY(123456789)"});
  EXPECT_EQ(std::memcmp(nine.run().Keys.CurrentKey, before, 8), 0);
}

TEST(HexDigits, ValueAndChar) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('G'), 0xFF);
  // Zero is the end of a string, so an argument that stops early does not pass for the digit 0.
  EXPECT_EQ(HexDigitValue(0), 0xFF);
  EXPECT_EQ(HexDigitChar(0), '0');
  EXPECT_EQ(HexDigitChar(15), 'F');
  EXPECT_EQ(HexDigitChar(16), 0xFF);
}

TEST(UsageText, IsTheWholeTextInOnePiece) {
  EXPECT_EQ(std::strlen(kUsageText), 1036u);
  test::TestMachine tm;
  // ShowUsage does not return to its caller: it ends the run with exit code 1.
  const auto ending = tm.Call([](::Run& run) { ShowUsage(run); });
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->kind, vpc::EndingKind::kExit);
  EXPECT_EQ(ending->code, 1);
  EXPECT_EQ(tm.out(), kUsageText);
}

}  // namespace
