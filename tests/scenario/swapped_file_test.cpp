// A file rewritten while the run waits at a question (on DOS: another
// diskette put in) is refused whole: what is programmed is the file whose
// header was checked, or nothing.
#include <gtest/gtest.h>

#include <functional>

#include "scenario/harness.h"
#include "scenario/live_run.h"
#include "scenario/microcode_files.h"

namespace scenario {
namespace {

constexpr char kFile[] = "BIOS.OMF";

struct SwapCase {
  const char* name;
  std::function<void(UpdateParts&)> swapped;  // the file put in at the question
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwappedAtTheQuestion : public testing::TestWithParam<SwapCase> {};

TEST_P(SwappedAtTheQuestion, IsRefusedAndNothingIsProgrammed) {
  vpc::BoardConfig config;
  config.release_limit = 0x41160A00;
  Bench bench(config);
  PutInstalledMicrocode(bench);
  bench.WriteDos(kFile, BuildUpdate(bench, {}));
  UpdateParts parts;
  GetParam().swapped(parts);
  const Bytes swapped = BuildUpdate(bench, parts);
  const BoardFiles before = bench.Files();

  LiveRun run(bench, {}, {kFile});
  ASSERT_TRUE(run.WaitFor("Start reprogramming the flash memory (y/[n])? ")) << run.out();
  run.Answer("y\n");
  ASSERT_TRUE(run.WaitFor("Continue reprogramming the flash memory (y/[n])? ")) << run.out();
  bench.WriteDos(kFile, swapped);
  run.Answer("y\n");

  EXPECT_EQ(run.Wait(), 1) << run.out() << run.err();
  EXPECT_NE(run.out().find("ERROR: BIOS.OMF - File changed since it was checked.\n"),
            std::string::npos)
      << run.out();
  EXPECT_EQ(run.out().find("Updating Sector"), std::string::npos) << run.out();
  EXPECT_TRUE(bench.Files() == before);
}

INSTANTIATE_TEST_SUITE_P(Scenario, SwappedAtTheQuestion,
                         testing::Values(SwapCase{"AnotherBoardsImage",
                                                  [](UpdateParts& p) { p.system_id = 0x02B05678; }},
                                         SwapCase{"ReleaseBelowTheLimit",
                                                  [](UpdateParts& p) { p.release = 0x41150A00; }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same file put back (a diskette taken out and in again) is the file
// that was checked, and is programmed.
TEST(Scenario, TheSameFilePutBackAtTheQuestionIsProgrammed) {
  Bench bench;
  PutInstalledMicrocode(bench);
  const Bytes update = BuildUpdate(bench, {});
  bench.WriteDos(kFile, update);

  LiveRun run(bench, {}, {kFile});
  ASSERT_TRUE(run.WaitFor("Start reprogramming the flash memory (y/[n])? ")) << run.out();
  run.Answer("y\n");
  ASSERT_TRUE(run.WaitFor("Continue reprogramming the flash memory (y/[n])? ")) << run.out();
  bench.WriteDos(kFile, update);
  run.Answer("y\n");

  EXPECT_EQ(run.Wait(), 240) << run.out() << run.err();
  EXPECT_EQ(bench.Flash(), ContentOf(update));
}

}  // namespace
}  // namespace scenario
