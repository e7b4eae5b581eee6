// ROMSMITH.EXE as a real PC runs it, where vpc --x86 can show what the
// built-in utility cannot: the processor it starts on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scenario/harness.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

#define SCENARIO_X86_ONLY(reason) \
  if (::scenario::CurrentForm() != ::scenario::Form::kX86) GTEST_SKIP() << (reason)

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Below a 386 the start-up says so and ends before any 32-bit instruction:
// the emulated 80286 would stop at the first one (an invalid opcode on a
// real one), and an 8086 would run something else.
TEST(RealPc, BelowAn80386TheProgramSaysSoAndEnds) {
  SCENARIO_X86_ONLY("the processor check is ROMSMITH.EXE's start-up");
  Bench bench;
  const BoardFiles before = bench.Files();
  for (const char* cpu : {"8086", "80286"}) {
    SCOPED_TRACE(cpu);
    const fs::path screen = bench.root() / "screen.txt";
    const Outcome o =
        bench.RunX86({"/INFO"}, {std::string("--x86-cpu=") + cpu, "--screen", screen.string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, "ROMSMITH requires an 80386 or later processor.\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(FirstLine(screen), "ROMSMITH requires an 80386 or later processor.");
    EXPECT_EQ(bench.Files(), before);
  }
  const Outcome o = bench.RunX86({"/INFO"}, {"--x86-cpu=80386"});
  EXPECT_EQ(o.status, 8) << o.err;
  EXPECT_TRUE(o.Shows("Flash Memory Update Utility")) << o.out;
}

}  // namespace
}  // namespace scenario
