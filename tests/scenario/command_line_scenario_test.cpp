// The command line as an operator meets it, through the vpc binary on the
// embedded default board.
#include <gtest/gtest.h>

#include "driver/command_line.h"
#include "scenario/harness.h"
#include "support/test_machine.h"
#include "support/vpc_process.h"

namespace {

// Each row of the table runs the vpc binary in a fresh temporary directory and compares its exit
// status and its whole standard output. The banner opens every expected output, refusals included,
// so a changed banner fails all rows at once.
const std::string kBanner =
    "Flash Memory Update Utility, V2.48\nCopyright (C) Norvale Kestrel Systems\n\n";

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
};

TEST(CommandLineScenario, UsageAndIllegalOptions) {
  const Case cases[] = {
      {{"ROMSMITH.EXE"}, 1, kBanner + kUsageText},
      {{"romsmith.exe", "/?"}, 1, kBanner + kUsageText},
      {{"ROMSMITH.EXE", "/?", "/Y"}, 1, kBanner + "Illegal option\n"},
      {{"ROMSMITH.EXE", "/Y", "/?"}, 1, kBanner + "Illegal option\n"},
      {{"FLASH.EXE"}, 1, kBanner + "Illegal option\n"},
      {{"FLASH.EXE", "/INFO"}, 1, kBanner + "Illegal option\n"},
      {{"ROMSMITH.EXE", "/NOAPI"}, 1, kBanner + "Illegal option\n"},
      {{"ROMSMITH.EXE", "BIOS.ROM"}, 1, kBanner + "Illegal option\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // The DOS program name, args[0], goes in apart from its arguments, so a row needs at least one
    // element; {"FLASH.EXE"} passes an empty argument list.
    const auto command = scenario::MakeVpcCommand(
        dir.str(), {}, c.args[0], std::vector<std::string>(c.args.begin() + 1, c.args.end()));
    // RunProcess takes the binary's path separately, so the command's own argv[0] is dropped here.
    const std::vector<std::string> vpc_args(command->argv.begin() + 1, command->argv.end());
    const auto result = test::RunProcess(VPC_BINARY, vpc_args, dir.str());
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    EXPECT_EQ(result.status, c.status) << joined << result.err;
    EXPECT_EQ(result.out, c.out) << joined;
  }
}

// vpc's own command line: an unknown short option is refused, not taken
// for the program, and a value may follow its option as the next argument.
TEST(CommandLineScenario, VpcOptionsAsGnuToolsTakeThem) {
  test::TempDir dir;
  const auto refused = test::RunProcess(VPC_BINARY, {"-v"}, dir.str());
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "vpc: unknown option -v\nTry 'vpc --help'.\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "board"));

  const auto ran = test::RunProcess(
      VPC_BINARY, {"--board", "b", "--color", "always", "--charset", "cp437", "ROMSMITH.EXE", "/?"},
      dir.str());
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_NE(ran.out.find(kUsageText), std::string::npos);
}

}  // namespace
