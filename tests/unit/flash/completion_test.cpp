// The end of a flash update: configuration, auxiliary program, the final
// report and the restart, return to DOS or stop.

#include "flash/completion.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/cmos_update.h"
#include "core/options.h"
#include "lib/builders.h"
#include "unit/flash/flash_rig.h"
#include "update/cmos_loss.h"
#include "vpc/default_microcode.h"

namespace flashtest {
namespace {

// The message has 24 characters, and 56 blanks fill it up to the 80 columns of a screen row.
const std::string kProgrammed = "\nFlash memory programmed." + std::string(56, ' ') + "\n\n";
// Closes the output of the cases that return to DOS, and of the recovery case whose file asks for
// DOS.
const std::string kBlank = "\n" + std::string(35, ' ') + "\n";
constexpr char kDiskette[] = "Remove flash diskette from drive. ";
// The microcode step with the board's own update on the diskette: it runs
// and leaves the area as it is.
constexpr char kMicrocode[] =
    "\nBIOS Microcode update:\nSearching for UpdateArea...done.\n\n"
    "Loading updatefile P6_INTEL.BIN . done.\n\nBIOS Microcode area not changed!\n";

// Writes the update that the board already has, at the same revision, so the microcode step finds
// nothing to change. A test that expects kMicrocode must call this before FinishFlashUpdate, since
// that text names the file.
void PutInstalledMicrocode(FlashRig& rig) {
  rig.tm.dir().Write("P6_INTEL.BIN",
                     vpc::DefaultMicrocodeUpdate(rig.board().config, vpc::kDefaultUpdateRevision));
}

// One way for a run to end. The recovery switch, the restart kind from the file's header and the
// option flags go in. The ending, the last part of the output and the fate of the CMOS are
// expected out.
struct EndCase {
  const char* name;
  vpc::RecoverySwitch recovery;
  uint8_t restart_kind;
  uint32_t flags;
  vpc::EndingKind ending;
  std::string tail;  // the output after the microcode step
  bool invalidates;
};
// GoogleTest finds this by argument type and prints the case name in a failure instead of the raw
// bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class Finish : public ::testing::TestWithParam<EndCase> {};

TEST_P(Finish, EndsAsTheFileAndTheBoardSay) {
  const EndCase& c = GetParam();
  vpc::BoardConfig config;
  config.recovery = c.recovery;
  FlashRig rig(config);
  ASSERT_TRUE(rig.ready);
  PutInstalledMicrocode(rig);
  // The restart kind sits in the upper four bits: kind 3 gives 3 << 4 | 1 = 0x31, the value that
  // other tests here write directly.
  rig.run().UpdateHeader[hdr::RestartControl] = static_cast<uint8_t>(c.restart_kind << 4 | 1);
  rig.run().OptionFlags |= c.flags;
  // Copied before the call, because the run may overwrite the board's CMOS.
  const Bytes cmos = rig.board().cmos;
  const uint64_t start = rig.tm.pc().clock().now_us();

  const auto ending = rig.Call([](::Run& run) { FinishFlashUpdate(run); });

  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->kind, c.ending);
  if (c.ending == vpc::EndingKind::kExit) {
    EXPECT_EQ(ending->code, 0);
  }
  const std::string head = c.invalidates ? "CMOS configuration invalidated.\n" : "";
  // One comparison covers the order as well: CMOS message, microcode step, programmed message,
  // then the ending.
  EXPECT_EQ(rig.Out(), head + kMicrocode + kProgrammed + c.tail);
  // Invalidating fills indexes 0x10 to 0x2F with 0xFF. On a PC these hold configuration bytes and,
  // in the last two, their checksum. Index 0x30 lies just outside and must keep its value.
  for (int i = 0x10; i <= 0x2F; ++i) {
    EXPECT_EQ(rig.board().cmos[i], c.invalidates ? 0xFF : cmos[i]) << "CMOS index " << i;
  }
  EXPECT_EQ(rig.board().cmos[0x30], cmos[0x30]);
  // The auxiliary program runs once whatever the ending is. The assertion also guards the access
  // to the first event below.
  ASSERT_EQ(rig.Events("exec").size(), 1u);
  EXPECT_EQ(rig.Events("exec")[0]["program"], "AUXPROG.EXE");
  if (c.ending == vpc::EndingKind::kColdRestart || c.ending == vpc::EndingKind::kWarmRestart) {
    EXPECT_GE(rig.tm.pc().clock().now_us() - start, 4'000'000u);  // 400 waits of 10 ms
  }
}

using K = vpc::EndingKind;
using R = vpc::RecoverySwitch;
// With the switch at normal, kind 1 restarts cold, 2 warm and 3 returns to DOS, while 0 and 7 ask
// for a power cycle. NoReset turns both a cold restart and a return to DOS into an exit that still
// shows the diskette reminder. A switch that is set or not reported overrides the kind and NoReset
// and ends in the power-off alarm, but only the set switch invalidates the CMOS. Kind 3 shows no
// reminder unless NoReset is given.
INSTANTIATE_TEST_SUITE_P(
    Flash, Finish,
    ::testing::Values(
        EndCase{"Cold", R::kNormal, 1, 0, K::kColdRestart,
                std::string(kDiskette) + "Cold reboot in 5 seconds ...", false},
        EndCase{"Warm", R::kNormal, 2, 0, K::kWarmRestart,
                std::string(kDiskette) + "Warm reboot in 5 seconds ...", false},
        EndCase{"Dos", R::kNormal, 3, 0, K::kExit, kBlank, false},
        EndCase{"PowerCycle", R::kNormal, 0, 0, K::kPowerOffWait,
                std::string(kDiskette) + "Reboot the system (power off/on).", false},
        EndCase{"OtherKindAsksForPowerCycle", R::kNormal, 7, 0, K::kPowerOffWait,
                std::string(kDiskette) + "Reboot the system (power off/on).", false},
        EndCase{"ColdNoReset", R::kNormal, 1, opt::NoReset, K::kExit, kDiskette + kBlank, false},
        EndCase{"DosNoReset", R::kNormal, 3, opt::NoReset, K::kExit, kDiskette + kBlank, false},
        EndCase{"RecoveryCold", R::kSet, 1, 0, K::kPowerOffAlarm,
                std::string(kDiskette) +
                    "\nTurn power off, set recovery switch back to NORMAL and reboot the system.",
                true},
        EndCase{"RecoveryDos", R::kSet, 3, 0, K::kPowerOffAlarm, kBlank, true},
        EndCase{"RecoveryNoReset", R::kSet, 1, opt::NoReset, K::kPowerOffAlarm,
                std::string(kDiskette) +
                    "\nTurn power off, set recovery switch back to NORMAL and reboot the system.",
                true},
        EndCase{"NotReportedKeepsTheCmos", R::kNotReported, 1, 0, K::kPowerOffAlarm,
                std::string(kDiskette) +
                    "\nTurn power off, set recovery switch back to NORMAL and reboot the system.",
                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FinishFlashUpdate, ModuleAndDefaultsFilesRunNoAuxiliaryProgram) {
  // These image kinds skip the microcode step too, so no update file is placed on the diskette.
  for (uint8_t type : {5, 0xD}) {
    FlashRig rig;
    rig.run().UpdateHeader[hdr::RestartControl] = 0x31;
    rig.run().UpdateHeader[hdr::ImageKind] = type;
    const auto ending = rig.Call([](::Run& run) { FinishFlashUpdate(run); });
    ASSERT_TRUE(ending.has_value());
    // When the microcode step is skipped, a single line end takes its place before the programmed
    // message.
    EXPECT_EQ(rig.Out(), "\n" + kProgrammed + kBlank);
    EXPECT_TRUE(rig.Events("exec").empty());
  }
}

TEST(FinishFlashUpdate, NoP6AndPlugInImagesSkipTheMicrocodeStep) {
  // Either reason is enough alone: the first pair has the option with image kind 0, the second has
  // kind 3 with no option.
  for (const auto& [type, flags] : {std::pair<uint8_t, uint32_t>{0, opt::NoP6}, {3, 0u}}) {
    FlashRig rig;
    rig.run().UpdateHeader[hdr::RestartControl] = 0x31;
    rig.run().UpdateHeader[hdr::ImageKind] = type;
    rig.run().OptionFlags |= flags;
    rig.Call([](::Run& run) { FinishFlashUpdate(run); });
    EXPECT_EQ(rig.Out(), "\n" + kProgrammed + kBlank);
    // Unlike module and defaults files, these images still start the auxiliary program.
    EXPECT_EQ(rig.Events("exec").size(), 1u);
  }
}

// On a processor the microcode step does not know, the run ends there: no
// final report, no restart.
TEST(FinishFlashUpdate, AnUnknownProcessorEndsTheRunAtTheMicrocodeStep) {
  vpc::BoardConfig config;
  config.cpu_vendor = "CyrixInstead";
  FlashRig rig(config);
  PutInstalledMicrocode(rig);
  // The header asks for a cold restart (kind 1), so the missing restart event at the end shows
  // that the run stopped before it got that far.
  rig.run().UpdateHeader[hdr::RestartControl] = 0x11;
  const auto ending = rig.Call([](::Run& run) { FinishFlashUpdate(run); });
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->kind, vpc::EndingKind::kExit);
  EXPECT_EQ(ending->code, 1);
  EXPECT_EQ(rig.Out(), "\nBIOS Microcode update:\nERROR: - Unrecognizable CPU type.\n");
  EXPECT_TRUE(rig.Events("restart").empty());
}

// The text in shows is both the output expected before the microcode step and the source of the
// expected CMOS and NVRAM contents. An area of 0 means no companion file, and an nvram_error of 0
// leaves the board's default.
struct ConfigCase {
  const char* name;
  uint8_t update_options;
  uint8_t area;
  bool invalidate_request;
  const char* shows;
  uint8_t nvram_error = 0;
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class Configuration : public ::testing::TestWithParam<ConfigCase> {};

// The companion file as LoadConfigFile leaves it: its image in WorkArea9M,
// its header in ConfigHeader.
Bytes PlaceCompanion(FlashRig& rig, uint8_t area) {
  omf::Header h;
  // The companion carries the board's own system id, so it is a file made for this board.
  h.SystemId = rig.run().BoardSystemId;
  Bytes file;
  if (area == kAreaCmos) {
    omf::CmosRecords records{};
    // The first byte repeats the index, and the last one is the value that the test later expects
    // at CMOS index 0x20.
    records[0x20] = {0x20, 0, 0, 0x42};
    file = omf::BuildCmos(h, records);
  } else {
    Bytes data(rig.board().nvram.size());
    // The factor is odd, so the 64 bytes all differ and data written to a wrong place shows up.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    file = omf::BuildNvram(h, data);
  }
  rig.Put(rig.run().WorkArea9M, file);
  std::copy(file.begin(), file.begin() + kHeaderSize, rig.run().ConfigHeader);
  // Set after the copy, so it changes the run's header and not the image in WorkArea9M.
  rig.run().ConfigHeader[hdr::OmfUpdateArea] = area;
  return file;
}

TEST_P(Configuration, AppliesWhatTheCompanionFileBrought) {
  const ConfigCase& c = GetParam();
  vpc::BoardConfig config;
  config.nvram_size = 0x40;
  if (c.nvram_error != 0) config.nvram_error = c.nvram_error;
  FlashRig rig(config);
  PutInstalledMicrocode(rig);
  ::Run& run = rig.run();
  run.UpdateHeader[hdr::RestartControl] = 0x31;
  run.UpdateHeader[hdr::UpdateOptions] = c.update_options;
  // Without a companion the file stays empty. That is harmless below, because its bytes are read
  // only when the expected text says that the NVRAM was updated.
  const Bytes file = c.area != 0 ? PlaceCompanion(rig, c.area) : Bytes{};
  if (c.invalidate_request) run.CmosInvalidateRequest = kCmosInvalidate;
  const Bytes cmos = rig.board().cmos;
  const Bytes nvram = rig.board().nvram;
  // A failed configuration step is reported and the run still ends as the
  // file says: the flash is written already.
  const auto ending = rig.Call([](::Run& r) { FinishFlashUpdate(r); });
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->Status(), 0);
  const std::string out = rig.Out();
  // Takes the output up to the microcode step. If that step is missing, the whole output is
  // compared and the case fails.
  EXPECT_EQ(out.substr(0, out.find(kMicrocode)), c.shows);
  const std::string shows = c.shows;
  const bool invalidated = shows.find("invalidated") != std::string::npos;
  const bool cmos_written = shows.find("CMOS configuration updated") != std::string::npos;
  // Index 0x20 has three possible results: 0xFF after invalidation, 0x42 from the companion's
  // record, or its value from before the run.
  EXPECT_EQ(rig.board().cmos[0x20], invalidated ? 0xFF : cmos_written ? 0x42 : cmos[0x20]);
  const bool nvram_written = shows.find("NVRAM configuration updated") != std::string::npos;
  // The NVRAM data lies between the header and one closing byte of the file, so both are cut off
  // for the comparison.
  EXPECT_EQ(rig.board().nvram,
            nvram_written ? Bytes(file.begin() + kHeaderSize, file.end() - 1) : nvram);
}

// A CMOS file is applied with option value 1 and ignored with 2. A request to invalidate wins over
// the file's values, but does nothing when there is no CMOS file. NVRAM files are applied with 1
// and 3, and a write that fails with error 7 leaves the old contents in place.
INSTANTIATE_TEST_SUITE_P(
    Flash, Configuration,
    ::testing::Values(
        ConfigCase{"NoCompanion", 0, 0, false, ""},
        ConfigCase{"RequestWithoutCmosFile", 0, 0, true, ""},
        ConfigCase{"CmosFileInvalidated", 1, 0x10, true, "CMOS configuration invalidated.\n"},
        ConfigCase{"CmosFile", 1, 0x10, false, "Updating CMOS ...\nCMOS configuration updated.\n"},
        ConfigCase{"CmosFileNotAskedFor", 2, 0x10, false, ""},
        ConfigCase{"NvramFile", 3, 0x40, false,
                   "\nUpdating NVRAM ...\n\nNVRAM configuration updated.\n"},
        ConfigCase{"NvramWriteFails", 1, 0x40, false,
                   "\nUpdating NVRAM ...\n\nIncomplete NV-Data Structure."
                   " BAPI NvRam write function report error.\n",
                   7}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace flashtest
