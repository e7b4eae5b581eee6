// A program polling a port that only time changes: the virtual PC skips the
// reads in between, and nothing the program or the operator sees moves in
// virtual time.
#include <gtest/gtest.h>

#include "core/run.h"
#include "lib/builders.h"
#include "lib/omf.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "support/test_machine.h"
#include "vpc/default_microcode.h"
#include "vpc/runner.h"

namespace {

struct Outcome {
  vpc::RunResult result;
  std::vector<nlohmann::json> events;
};

Outcome RunOnce(bool skip, const std::vector<std::string>& args, vpc::ProgramEntry entry,
                const std::string& dos_dir) {
  vpc::Board board = vpc::Board::FromConfig({});
  vpc::PcOptions options;
  options.dos_directory = dos_dir;
  options.power_off_after_seconds = 12;
  options.skip_polling = skip;
  Outcome o;
  o.result =
      entry ? vpc::RunProgram(board, args, options, entry) : vpc::RunUtility(board, args, options);
  o.events = board.events.events();
  return o;
}

[[noreturn]] void Alarm(::Run& run, int, char**) {
  EnterFlatMode(run);  // the keyboard controller's polls, as the utility makes them
  AlarmForever(run);
}

TEST(Polling, SkippingReadsMovesNothingInVirtualTime) {
  test::TempDir dos;
  omf::Header h;
  h.SetBiosKind(2);
  h.SetRestartKind(1);  // the cold restart counts down 400 times 10 ms
  h.SystemId = vpc::Board::FromConfig({}).config.board_id.value_or(0) & ~0x000F0000u;
  h.SectorMask = 0xFFFF;
  std::vector<uint8_t> content(0x100000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(0x80 | (i * 7));
  vpc::PlaceDefaultIntelPatchArea({}, content);  // for the update's last step, the microcode
  dos.Write("BIOS.OMF", omf::BuildBios(h, 0x41170A00, content));
  // The board's own microcode update, for the last step of the update.
  dos.Write("P6_INTEL.BIN", vpc::DefaultMicrocodeUpdate({}, vpc::kDefaultUpdateRevision));

  struct Case {
    const char* what;
    std::vector<std::string> args;
    vpc::ProgramEntry entry;
    vpc::EndingKind ending;
  };
  for (const Case& c :
       {Case{"update and cold restart",
             {"ROMSMITH.EXE", "BIOS.OMF", "/Y"},
             nullptr,
             vpc::EndingKind::kColdRestart},
        Case{"endless alarm", {"ROMSMITH.EXE"}, &Alarm, vpc::EndingKind::kPowerOffAlarm}}) {
    SCOPED_TRACE(c.what);
    const Outcome skipped = RunOnce(true, c.args, c.entry, dos.str());
    const Outcome every = RunOnce(false, c.args, c.entry, dos.str());
    EXPECT_EQ(skipped.result.ending.kind, c.ending) << skipped.result.stdout_text;
    EXPECT_EQ(every.result.ending.kind, c.ending);
    EXPECT_EQ(skipped.events, every.events);
    EXPECT_EQ(skipped.result.stdout_text, every.result.stdout_text);
    EXPECT_EQ(skipped.result.screen, every.result.screen);
    ASSERT_FALSE(skipped.events.empty());
    EXPECT_GT(skipped.events.back()["t_us"].get<uint64_t>(), 4000000u);
  }
}

// 10 ms of refresh cycles, as the utility waits them, counting the reads.
uint32_t reads = 0;
[[noreturn]] void CountedWait(::Run& run, int, char**) {
  reads = 0;
  for (int i = 0; i < 334; ++i) {
    do ++reads;
    while ((run.M.In8(0x61) & 0x10) != 0);
    do ++reads;
    while ((run.M.In8(0x61) & 0x10) == 0);
  }
  run.M.DosExit(0);
}

// Each change of the refresh bit costs about one read instead of fifteen.
TEST(Polling, AWaitReadsAboutOncePerChange) {
  vpc::Board board = vpc::Board::FromConfig({});
  const auto r = vpc::RunProgram(board, {"ROMSMITH.EXE"}, {}, &CountedWait);
  EXPECT_EQ(r.ending.kind, vpc::EndingKind::kExit);
  EXPECT_LE(reads, 2u * 334 + 2);
  EXPECT_GE(board.events.events().back()["t_us"].get<uint64_t>(), 334u * 30 - 30);
}

}  // namespace
