#include "driver/run_sequence.h"

#include "archive/archive.h"
#include "archive/cmos.h"
#include "bapi/api.h"
#include "bapi/discovery.h"
#include "core/console.h"
#include "core/options.h"
#include "core/run.h"
#include "driver/action_table.h"
#include "driver/command_line.h"
#include "driver/entry.h"
#include "flash/completion.h"
#include "flash/oem_data.h"
#include "flash/programming.h"
#include "flash/protection.h"
#include "microcode/intel_area.h"
#include "microcode/system_info.h"
#include "modules/module_update.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "support/bytes.h"
#include "support/text.h"
#include "update/des.h"
#include "update/identity.h"
#include "update/loader.h"

namespace {

// The blanks at both ends are part of the comparison, so the name matches only when it stands
// between blanks.
constexpr char kMakerName[] = " Norvale Kestrel ";  // 17 characters
constexpr uint16_t kMakerLength = 17;

// The option bits that choose the job.
constexpr uint32_t kJobLowMask =
    opt::Archive | opt::Auto | opt::CAuto | opt::Info | opt::P6 | opt::FileNamed;
// Bits outside both masks, such as Y and U, do not affect which job is chosen.
constexpr uint32_t kJobHighMask = opt::Module | opt::NAuto | opt::BAuto;

// The BIOS archive, the configuration archive it names, then the auxiliary
// program; each archive ends the run itself when it cannot be written.
void FullArchive(Run& run) {
  MakeDefaultFileName(run, run.GeneratedName);
  run.UpdateFileName = run.GeneratedName;
  ArchiveBios(run);
  run.OptionFlags |= opt::Cmos;  // default names from here on begin with "C"
  ArchiveCmos(run);
  // Neither its exit code nor a failure to start it matters to the run.
  run.M.DosExec("AUXPROG.EXE", "/ARCHIVE");
}

[[noreturn]] void FlashUpdateSequence(Run& run) {
  FindModuleFile(run);
  RunConfigUpdate(run);
  // RomsmithMain set ImageSize for reading the flash; from here on it holds the size for
  // programming sectors.
  run.ImageSize = QueryServiceSize(run, kTagProgramSector);
  PrepareFlashUpdate(run);
  // The save has to come before ProgramFlashSectors, and the restore after it.
  SaveRestoreOemData(run, kOemSave);
  ProgramFlashSectors(run, run.WorkArea5M);
  SaveRestoreOemData(run, kOemRestore);
  FinishFlashUpdate(run);
}

void RunJob(Run& run) {
  const uint32_t low = run.OptionFlags & kJobLowMask;
  const uint32_t high = run.OptionFlags & kJobHighMask;
  if (high == 0) {
    switch (low) {
      // There is no break here, so this relies on ShowSystemInfo ending the run; otherwise control
      // would pass into FullArchive.
      case opt::Info: ShowSystemInfo(run);
      case opt::Archive: FullArchive(run); return;
      case opt::Archive | opt::FileNamed: ArchiveBios(run); return;
      case opt::P6: UpdateMicrocode(run); return;
      case opt::Auto:
      case opt::FileNamed: FlashUpdateSequence(run);
      default: break;
    }
  } else if (low == 0 && (high == opt::Module || high == opt::NAuto || high == opt::BAuto)) {
    FlashUpdateSequence(run);
  }
  ShowUsage(run);
}

}  // namespace

void PrintBanner(Run& run) {
  PrintMsg(run, "Flash Memory Update Utility, V2.48\n");
  if (ShowMakerLine(run) == 1) PrintMsg(run, "Copyright (C) Norvale Kestrel Systems\n");
  PrintMsg(run, "\n");
}

// Searches 0xE0000 to 0xFFFFF in eight windows of 16 KB; a segment step of 0x400 is 0x4000 bytes,
// so window 3 starts at segment 0xEC00.
machine::FarPtr FindIdentityBlock(Run& run) {
  machine::Machine& m = run.M;
  constexpr uint8_t kTag[4] = {'O', 'S', 0xC9, 0x4D};
  for (uint16_t window = 0; window < 8; ++window) {
    const uint16_t segment = static_cast<uint16_t>(0xE000 + window * 0x400);
    for (uint16_t offset = 0; offset < 0x4000; ++offset) {
      const machine::FarPtr p{segment, offset};
      bool match = true;
      for (uint16_t i = 0; i < 4 && match; ++i) match = m.FarRead8(p.Plus(i)) == kTag[i];
      if (!match) continue;
      // The byte at offset 4 gives the block's length. A tag whose block does not sum to zero is
      // passed over and the search goes on.
      const uint8_t length = m.FarRead8(p.Plus(4));
      if (SumBytes(length, [&](uint32_t i) { return m.FarRead8(p.Plus(i)); }) == 0) return p;
    }
  }
  return machine::FarPtr{0, 0};
}

int ShowMakerLine(Run& run) {
  const machine::FarPtr block = FindIdentityBlock(run);
  if (block.seg == 0) return 1;
  const uint8_t type = run.M.FarRead8(block.Plus(6));
  if (type != 1 && type != 2) return 1;
  // Tries 110 starting positions, ignoring case; the last comparison reaches offset 150.
  for (uint16_t start = 25; start <= 134; ++start) {
    bool match = true;
    for (uint16_t i = 0; i < kMakerLength && match; ++i) {
      const char c = static_cast<char>(run.M.FarRead8(block.Plus(start + i)));
      match = ToLower(c) == ToLower(kMakerName[i]);
    }
    if (match) return 1;
  }
  return 0;
}

void RunDecision(Run& run, int argc) {
  // Dropping the free options lets "file.OMF /NOAPI" match the row for a file alone, 0x00000100.
  uint32_t pattern = run.OptionFlags & ~opt::Free;
  for (;;) {
    const int32_t result = RunActionTable(run, pattern, static_cast<uint16_t>(argc));
    if (result == kDone) ExitRun(run, 0);
    if (result == kGoOn) return;
    // A command line already marked illegal lost its free bits above and matches no row, so it too
    // gets here. The second pass ends in IllegalOption, which does not return.
    pattern = opt::Illegal;  // reaches the row of the illegal command line
  }
}

void RomsmithMain(Run& run, int argc, char** argv) {
  InitKeyStore(run.Keys);
  PrintBanner(run);
  run.ExitCode = 1;
  run.WorkBase = 0;
  QueryBoard(run);
  ParseCommandLine(run, argc, argv);
  PlaceWorkAreas(run);

  RunDecision(run, argc);
  CheckFlashProtection(run);
  if (DiscoverApi(run) == -1) ExitRun(run, 55);
  run.ImageSize = QueryServiceSize(run, kTagReadFlash);
  ReadInstalledBios(run, Has(run.OptionFlags, opt::P6) ? kImageLimitPatching : kImageLimitReading);
  RunJob(run);
  LeaveFlatMode(run);
  ExitRun(run, 0);
}
