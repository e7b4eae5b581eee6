#include "archive/nv_defaults.h"

#include "bapi/api.h"
#include "core/console.h"
#include "core/run.h"
#include "formats/module_area.h"
#include "formats/update_file.h"
#include "platform/phys_memory.h"
#include "update/identity.h"

int UpdateNvDefaults(Run& run) {
  PrintMsg(run, "\nNVDEFAULTS update:\n");
  PrintMsg(run, "Searching for UpdateArea...");
  run.ImageSize = QueryServiceSize(run, kTagReadFlash);
  ReadInstalledBios(run, kImageLimitPatching);

  const PhysAddr image = run.WorkArea7M;
  const PhysAddr open = PhysFind(run, image, run.ImageSize, kNvDefaultsStart, 4);
  const PhysAddr close = PhysFind(run, image, run.ImageSize, kNvDefaultsEnd, 4);
  if (open == kNotFound || close == kNotFound) {
    PrintMsg(run, "\nNV-default area not found.\n");
    return -1;
  }
  const PhysAddr start = open + 4;
  // A closing marker before the opening one gives a length that no file has.
  const uint32_t length = close - start;
  PrintMsg(run, "done!\n");

  const uint32_t file_size = FileSizeOf(run.UpdateHeader);
  if (file_size - length != kImageOverhead) {
    PrintMsg(run, "\nIncorrect filesize!\n");
    return -1;
  }
  // The header of the file loaded, not the diskette's file now: another
  // may have been put in since.
  if (ReleaseFromIdText(run.UpdateHeader) != (run.BiosRelease & ~0xFFu)) {
    PrintMsg(run, "\nFile does not match BIOS release.\n");
    return -1;
  }

  PhysCopy(run, start, run.WorkArea5M + hdr::Content, length);
  const uint16_t mask = GetSectorMask(run, start - image - hdr::Content, length);
  if (mask != 0) PhysWriteWord(run, image + hdr::SectorMask, mask);
  PhysCopy(run, run.WorkArea5M, image, run.ImageSize);
  return 0;
}
