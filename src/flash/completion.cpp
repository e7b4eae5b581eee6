#include "flash/completion.h"

#include "archive/cmos_update.h"
#include "bapi/nvram.h"
#include "core/console.h"
#include "core/options.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "machine/ports.h"
#include "microcode/intel_area.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "update/cmos_loss.h"

namespace {

// Controller, its interrupt and DMA enabled, drive 0 selected, motors off.
constexpr uint8_t kDisketteMotorsOff = 0x0C;
constexpr uint16_t kRestartDelay10ms = 400;

constexpr char kBlankLine[] = "\n                                   \n";
// The text, 56 blanks and two line breaks.
constexpr char kProgrammed[] =
    "\nFlash memory programmed.                                                        \n\n";

// In state 'R' the CMOS is updated with the invalidate request forced on, whatever the area byte
// says, and NVRAM is left alone. Otherwise the area byte picks the parts, so a byte of 0 touches
// neither.
void ApplyConfiguration(Run& run) {
  if (run.RecoveryState == 'R') {
    run.CmosInvalidateRequest = kCmosInvalidate;
    UpdateCmos(run);
    return;
  }
  const uint8_t area = run.ConfigHeader[hdr::OmfUpdateArea];
  const bool companion =
      LoadsCompanionFile(run.UpdateHeader) && (area & (kAreaCmos | kAreaNvram)) != 0;
  if (run.CmosInvalidateRequest != kCmosInvalidate && !companion) return;
  if ((area & kAreaCmos) != 0) UpdateCmos(run);
  // The flash is written already: a failed write of the configuration has
  // been reported and the run goes on to its ending.
  if ((area & kAreaNvram) != 0) UpdateNvram(run);
}

void DisketteMotorsOff(Run& run) { run.M.Out8(port::kFdDor, kDisketteMotorsOff); }

// LeaveFlatMode has to come before ExitRun, which does not return.
[[noreturn]] void ReturnToDos(Run& run) {
  ConsoleWrite(run, kBlankLine, 0);
  DisketteMotorsOff(run);
  LeaveFlatMode(run);
  ExitRun(run, 0);
}

void WaitBeforeRestart(Run& run) {
  for (uint16_t i = 0; i < kRestartDelay10ms; ++i) Delay10ms(run);
}

}  // namespace

void FinishFlashUpdate(Run& run) {
  ApplyConfiguration(run);

  const uint8_t type = ImageTypeOf(run.UpdateHeader);
  if (type != kImageModule && type != kImageNvDefaults) {
    // Neither its exit code nor a failure to start it matters to the run.
    run.M.DosExec("AUXPROG.EXE", "/PROGRAM");
  }
  // A plug-in BIOS image gets the auxiliary program above but no microcode update.
  if (!Has(run.OptionFlags, opt::NoP6) && type != kImagePluginBios && type != kImageModule &&
      type != kImageNvDefaults) {
    UpdateMicrocode(run);
  } else {
    ConsoleWrite(run, "\n", 0);
  }

  ConsoleWrite(run, kProgrammed, 0);
  const uint8_t restart = RestartKindOf(run.UpdateHeader);
  const bool no_reset = Has(run.OptionFlags, opt::NoReset);
  if (restart != kRestartDos || no_reset) {
    ConsoleWrite(run, "Remove flash diskette from drive. ", 2);
  }

  if (run.RecoveryState == 'N') {
    // NoReset outranks the restart kind: an image that asks for a cold restart still ends in DOS
    // here.
    if (no_reset) ReturnToDos(run);
    switch (restart) {
      case kRestartCold:
        ConsoleWrite(run, "Cold reboot in 5 seconds ...", 2);
        WaitBeforeRestart(run);
        ColdRestart(run);
      case kRestartWarm:
        ConsoleWrite(run, "Warm reboot in 5 seconds ...", 2);
        WaitBeforeRestart(run);
        WarmRestart(run);
      case kRestartDos: ReturnToDos(run);
      default: ConsoleWrite(run, "Reboot the system (power off/on).", 2); WaitForever(run);
    }
  }

  // Reached in every state but 'N': the machine is not restarted from here, it stays in
  // AlarmForever.
  DisketteMotorsOff(run);
  if (restart == kRestartDos) {
    ConsoleWrite(run, kBlankLine, 0);
  } else {
    ConsoleWrite(run, "\nTurn power off, set recovery switch back to NORMAL and reboot the system.",
                 2);
  }
  AlarmForever(run);
}
