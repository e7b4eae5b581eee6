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

// The BIOS Service API is far-called as its contract says: real mode with
// ES = 0 and the flat limit, DF = 0. Under --x86-strict vpc knows ES's limit
// too; a breach would be an api-contract event (and ES with 64 KB a hung
// machine, as on a real board).
TEST(RealPc, TheApiIsCalledWithEsFlatAndZero) {
  SCENARIO_X86_ONLY("the registers of the call are ROMSMITH.EXE's");
  Bench bench;
  const Outcome o = bench.RunX86({"/INFO"}, {"--x86-strict"});
  EXPECT_EQ(o.status, 8) << o.err;
  EXPECT_TRUE(o.Events("api-contract").empty()) << o.Events("api-contract")[0].dump();
  EXPECT_FALSE(o.Events("api").empty());
}

}  // namespace
}  // namespace scenario
