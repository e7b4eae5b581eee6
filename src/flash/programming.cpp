#include "flash/programming.h"

#include "archive/nv_defaults.h"
#include "bapi/api.h"
#include "bapi/discovery.h"
#include "core/console.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/run.h"
#include "flash/read_back.h"
#include "flash/zirava.h"
#include "formats/update_file.h"
#include "modules/module_update.h"
#include "modules/preservation.h"
#include "platform/phys_memory.h"
#include "update/loader.h"

namespace {

constexpr uint16_t kInputBlockLength = 0x0010;
constexpr uint32_t kMaskBits = 16;

// The lowest sector of `left` whose SectorsBefore are all programmed; the
// lowest of `left` when the wishes go round in a circle.
uint32_t NextSector(const Run& run, uint16_t left) {
  uint32_t lowest = kMaskBits;
  for (uint32_t n = 0; n < kMaskBits; ++n) {
    if (((left >> n) & 1) == 0) continue;
    if ((run.SectorsBefore[n] & left) == 0) return n;
    if (lowest == kMaskBits) lowest = n;
  }
  return lowest;
}

// Every sector a BIOS image selects must come from the file: one that the
// file's content does not reach would be programmed from whatever lies
// behind it. A range file names its one sector and its bytes itself.
void RequireSelectedSectorsInFile(Run& run) {
  const uint8_t* header = run.UpdateHeader;
  const uint32_t file_size = FileSizeOf(header);
  const uint32_t content = file_size > kImageOverhead ? file_size - kImageOverhead : 0;
  const uint32_t flash = run.ImageSize - kImageOverhead;
  if ((header[hdr::OmfUpdateArea] & kAreaRange) != 0 || content >= flash) return;
  // Without the API's sector mask nothing tells which sectors lie beyond.
  const uint16_t beyond = GetSectorMask(run, content, flash - content);
  if (beyond != 0 && (beyond & PhysReadWord(run, run.WorkArea5M + hdr::SectorMask)) == 0) return;
  FatalExit(run, kErrorPiece, run.UpdateFileName,
            " - File does not hold every sector it selects.\n", nullptr);
}

}  // namespace

void PrepareFlashUpdate(Run& run) {
  if (run.RecoveryState == 'N' && !Has(run.OptionFlags, opt::P6) && !Has(run.OptionFlags, opt::U)) {
    PrintMsg(run, "Start reprogramming the flash memory");
    AskYesNo(run, kAskEndOnNo);
  }

  // The header the run went on by before the question: a named file's was
  // read when the API was chosen (and a plug-in checked against it), any
  // other's when the run found it no configuration file. A file put in
  // since is not programmed.
  const uint8_t* checked = FileNamedForUpdate(run) ? run.UpdateHeader : run.ConfigHeader;
  LoadUpdateFile(run, run.UpdateFileName, run.UpdateHeader, run.WorkArea5M, checked);
  // Only a companion file loaded below may set these again.
  run.ConfigHeader[hdr::OmfUpdateArea] = 0;
  run.ConfigHeader[hdr::UpdateOptions] = 0;

  const uint8_t type = ImageTypeOf(run.UpdateHeader);
  // The installed image must stay whole while the job uses the areas above
  // it; nothing has been read into them yet.
  const bool patching = type == kImageModule || type == kImageNvDefaults;
  RequireImageFits(run, patching ? kImageLimitPatching : kImageLimitBiosUpdate);
  if (run.RecoveryState != 'N' && type < kImagePluginBios) {
    // In recovery the installed image decides which sectors are rewritten.
    PhysWriteWord(run, run.WorkArea5M + hdr::SectorMask,
                  PhysReadWord(run, run.WorkArea7M + hdr::SectorMask));
  }

  if (type == kImageModule) {
    if (ModuleUpdate(run) < 0) {
      PrintMsg(run, "\nModuleUpdate failed! Program aborted.\n");
      ExitRun(run, 1);
    }
    return;
  }
  if (type == kImageNvDefaults) {
    if (UpdateNvDefaults(run) < 0) {
      PrintMsg(run, "\nNVdefaults update failed! Program aborted.\n");
      ExitRun(run, 1);
    }
    return;
  }

  RequireSelectedSectorsInFile(run);
  if (Has(run.OptionFlags, opt::PreserveModulesRequest) && run.RecoveryState == 'N') {
    PreserveModules(run);
  }
  PreservePcLockSettings(run);
  if (LoadsCompanionFile(run.UpdateHeader)) LoadConfigFile(run);
}

void ProgramFlashSectors(Run& run, uint32_t image) {
  ShowFlashWarning(run);
  const uint32_t control = run.WorkArea2M;
  const uint32_t input = run.WorkArea3M;
  for (uint16_t left = PhysReadWord(run, image + hdr::SectorMask); left != 0;) {
    const uint32_t n = NextSector(run, left);
    const uint16_t bit = static_cast<uint16_t>(1u << n);
    left = static_cast<uint16_t>(left & ~bit);
    PrintMsg(run, "Updating Sector %02d", n);

    BeginApiRequest(run, kTagProgramSector, bit);
    WriteApiDescriptor(run, input, kInputBlockLength, image,
                       PhysReadDword(run, image + hdr::FileSize));
    CallApi(run);

    const uint8_t status = PhysReadByte(run, control + ctl::Status);
    if (status == 0) {
      ConsoleWrite(run, " /\n", 0);
      continue;
    }
    const uint16_t error = PhysReadWord(run, control + ctl::Error);
    char text[40];
    Format(text, sizeof text, " ? Fail - Status: %02X-%02X%02X ", status, error >> 8, error & 0xFF);
    ConsoleWrite(run, text, 3);
    ConsoleWrite(run, "\n", 0);
    ConsoleWrite(run, "\nERROR: writing PROM. Terminate program!\n", 0);
    ExitRun(run, 1);
  }
  CheckProgrammedSectors(run, image);
  for (uint16_t& before : run.SectorsBefore) before = 0;
  ConsoleWrite(run, "\nBIOS update done.\n", 0);
  ClearWarningLines(run);
}
