/*
 * Saves the OEM data area into a fixed memory buffer and writes it back, through requests to the
 * BIOS API. Each run of SaveRestoreOemData makes up to three calls: a query for the OEM function,
 * a request for the sizes, then the transfer itself. The control block lies in WorkArea2M, the
 * input in WorkArea3M and the output in WorkArea4M, and OemDataSaved links a save to a later
 * restore.
 */
#include "flash/oem_data.h"

#include "bapi/api.h"
#include "build_settings.h"
#include "core/console.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "platform/phys_memory.h"

namespace {

constexpr uint32_t kInfoFunction = 0;
constexpr uint32_t kAccessValue = 0xA;  // in the control block, over status and error
constexpr uint32_t kScratchReserve = 256;
constexpr char kAreaName[] = "OEM Data Area.";

// The 6 is the size of this block itself: the length word and one dword.
void WriteEmptyInput(Run& run) {
  PhysWriteWord(run, run.WorkArea3M + 0x0, 6);
  PhysWriteDword(run, run.WorkArea3M + 0x2, 0);
}

void WriteOemControl(Run& run, uint32_t function) {
  const uint32_t c = run.WorkArea2M;
  BeginApiRequest(run, kTagOemData, function);
  for (uint32_t i = 0; i < 4; ++i) {
    PhysWriteByte(run, c + kAccessValue + i, settings::kOemAccessValue[i]);
  }
  PhysWriteWord(run, c + ctl::WordE, 0);
}

}  // namespace

void SaveRestoreOemData(Run& run, uint16_t mode) {
  if (ImageTypeOf(run.UpdateHeader) != kImageBios) return;
  if (Has(run.OptionFlags, opt::NoMod)) return;
  if (mode != kOemSave && mode != kOemRestore) return;
  // Writing back a buffer that no save filled would put whatever lies there
  // into the flash.
  if (mode == kOemRestore && !run.OemDataSaved) return;

  BeginApiRequest(run, kTagQuery, kTagOemData);
  WriteEmptyInput(run);
  if (BiosApiService(run) != 0) {
    PrintMsg(run, "%s %s Continue", kErrorPiece, kAreaName);
    return;
  }

  WriteOemControl(run, kInfoFunction);
  WriteEmptyInput(run);
  if (BiosApiService(run) != 0) {
    PrintMsg(run, "%s %s\n", kErrorPiece, kAreaName);
    return;
  }
  // Both sizes must be taken now, because the descriptors written below reuse WorkArea4M. A
  // reported 0x1000 gives a scratch size of 0x1100.
  const uint32_t scratch_size = PhysReadDword(run, run.WorkArea4M + 2) + kScratchReserve;
  const uint32_t area_size = PhysReadDword(run, run.WorkArea4M + 6);

  // The mode doubles as the API function number, 1 or 2, next to 0 for the sizes.
  WriteOemControl(run, mode);
  if (mode == kOemSave) {
    PrintMsg(run, "Save %s\n", kAreaName);
    WriteEmptyInput(run);
    WriteApiDescriptor(run, run.WorkArea4M, 0x10, kOemSaveBuffer, area_size);
  } else {
    PrintMsg(run, "Restore %s\n", kAreaName);
    WriteApiDescriptor(run, run.WorkArea3M, 0x10, kOemSaveBuffer, area_size);
    WriteApiDescriptor(run, run.WorkArea4M, 0x10, kOemScratchBuffer, scratch_size);
  }
  if (BiosApiService(run) != 0) {
    PrintMsg(run, "%s %s\n", kErrorPiece, kAreaName);
    return;
  }
  // Set only after the transfer succeeded, so a failed first save makes a later restore return
  // without a call.
  if (mode == kOemSave) run.OemDataSaved = true;
}
