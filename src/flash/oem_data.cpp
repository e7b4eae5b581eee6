#include "flash/oem_data.h"

#include "bapi/api.h"
#include "build_settings.h"
#include "core/console.h"
#include "core/options.h"
#include "core/run.h"
#include "platform/phys_memory.h"
#include "update/update_file.h"

namespace {

constexpr uint16_t kRequestWord = 0x0400;
constexpr uint32_t kInfoFunction = 0;
constexpr uint32_t kAccessValue = 0xA;  // in the control block, over status and error
constexpr uint32_t kScratchReserve = 256;
constexpr char kAreaName[] = "OEM Data Area.";

void WriteBuffer(Run& run, PhysAddr block, PhysAddr buffer, uint32_t size) {
  PhysWriteWord(run, block + 0x0, 0x10);
  PhysWriteWord(run, block + 0x2, 0);
  PhysWriteDword(run, block + 0x4, buffer);
  PhysWriteDword(run, block + 0x8, size);
  PhysWriteDword(run, block + 0xC, 0);
}

void WriteEmptyInput(Run& run) {
  PhysWriteWord(run, run.WorkArea3M + 0x0, 6);
  PhysWriteDword(run, run.WorkArea3M + 0x2, 0);
}

void WriteOemControl(Run& run, uint32_t function) {
  const uint32_t c = run.WorkArea2M;
  PhysWriteWord(run, c + ctl::Word0, kRequestWord);
  PhysWriteDword(run, c + ctl::Tag, kTagOemData);
  PhysWriteDword(run, c + ctl::Param, function);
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

  const uint32_t c = run.WorkArea2M;
  PhysWriteWord(run, c + ctl::Word0, kRequestWord);
  PhysWriteDword(run, c + ctl::Tag, kTagQuery);
  PhysWriteDword(run, c + ctl::Param, kTagOemData);
  WriteEmptyInput(run);
  if (BiosApiService(run) != 0) {
    PrintMsg(run, "%s %s Continue", "ERROR: ", kAreaName);
    return;
  }

  WriteOemControl(run, kInfoFunction);
  WriteEmptyInput(run);
  if (BiosApiService(run) != 0) {
    PrintMsg(run, "%s %s\n", "ERROR: ", kAreaName);
    return;
  }
  const uint32_t scratch_size = PhysReadDword(run, run.WorkArea4M + 2) + kScratchReserve;
  const uint32_t area_size = PhysReadDword(run, run.WorkArea4M + 6);

  WriteOemControl(run, mode);
  if (mode == kOemSave) {
    PrintMsg(run, "Save %s\n", kAreaName);
    WriteEmptyInput(run);
    WriteBuffer(run, run.WorkArea4M, kOemSaveBuffer, area_size);
  } else {
    PrintMsg(run, "Restore %s\n", kAreaName);
    WriteBuffer(run, run.WorkArea3M, kOemSaveBuffer, area_size);
    WriteBuffer(run, run.WorkArea4M, kOemScratchBuffer, scratch_size);
  }
  if (BiosApiService(run) != 0) {
    PrintMsg(run, "%s %s\n", "ERROR: ", kAreaName);
    return;
  }
  if (mode == kOemSave) run.OemDataSaved = true;
}
