#include "microcode/intel_area.h"

#include "bapi/api.h"
#include "core/console.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/run.h"
// The rebuilt area is programmed by the flash subsystem, which sits above
// this one: ProgramFlashSectors is the one call that crosses.
#include "flash/programming.h"
#include "formats/microcode.h"
#include "formats/update_file.h"
#include "microcode/amd_area.h"
#include "microcode/entry_area.h"
#include "microcode/intel_update.h"
#include "microcode/patch_area.h"
#include "microcode/processor_table.h"
#include "platform/board_services.h"

namespace {

constexpr char kUpdateFilePattern[] = "P6_INTEL.*";

struct Found {
  bool found = false;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t revision = 0;
};

uint32_t RevisionAt(Run& run, PhysAddr update) {
  return PhysReadDword(run, update + ucode::UpdateRevision);
}

// The file's update for e: the matching one of the highest revision (the
// first of equal ones), and the last one the walk read.
struct FileChoice {
  Found best;
  Found last;
};

FileChoice SearchFile(Run& run, uint32_t length, uint16_t e) {
  const PhysAddr file = run.WorkArea13M;
  FileChoice c;
  for (uint32_t o = 0; o < length;) {
    // Size 0 means that no further update can be read here. It must end the walk, since o would
    // otherwise stop advancing.
    const uint32_t size = IntelUpdateSize(run, file + o, length - o, UpdatePlace::kFile);
    if (size == 0) break;
    const uint32_t revision = RevisionAt(run, file + o);
    c.last = {true, o, size, revision};
    if (UpdateMatches(run, file + o, size, e) && (!c.best.found || revision > c.best.revision))
      c.best = c.last;
    o += size;
  }
  return c;
}

// A cut while the area was programmed leaves an update with a new header
// over an old tail, or the reverse: its dwords no longer sum to zero. Such
// an update counts as absent. An erased slot is no update, and no damage.
bool Torn(Run& run, PhysAddr update, uint32_t size) {
  uint32_t sum = 0;
  bool erased = true;
  for (uint32_t i = 0; i < size; i += 4) {
    const uint32_t d = PhysReadDword(run, update + i);
    sum += d;
    erased = erased && d == 0xFFFFFFFFu;
  }
  return sum != 0 && !erased;
}

// Whether the area as found (the copy in WorkArea12M) holds a torn update.
bool AreaTorn(Run& run) {
  const PhysAddr copy = run.WorkArea12M;
  const uint32_t end = patcharea::kHeaderSize + run.Mc.IntelAreaSize;
  for (uint32_t o = patcharea::kHeaderSize; o < end;) {
    const uint32_t size = IntelUpdateSize(run, copy + o, end - o, UpdatePlace::kFlash);
    if (size == 0) break;
    if (Torn(run, copy + o, size)) return true;
    o += size;
  }
  return false;
}

// The first whole update of the area as found that matches e.
Found SearchInstalled(Run& run, uint16_t e) {
  const PhysAddr copy = run.WorkArea12M;
  const uint32_t s = run.Mc.IntelAreaSize;
  const uint32_t end = patcharea::kHeaderSize + s;
  for (uint32_t o = patcharea::kHeaderSize; o < s;) {
    const uint32_t size = IntelUpdateSize(run, copy + o, end - o, UpdatePlace::kFlash);
    if (size == 0) break;
    if (!Torn(run, copy + o, size) && UpdateMatches(run, copy + o, size, e))
      return {true, o, size, RevisionAt(run, copy + o)};
    o += size;
  }
  return {};
}

// Puts the installed update at `from` in the area's copy to `to` in the
// image. One that moves is written at its new place before its old place is
// overwritten: a cut between the two leaves one whole copy for the next run
// to keep, as no file may hold it.
void CopyInstalledUpdate(Run& run, PhysAddr to, uint32_t from, uint32_t size) {
  PhysMove(run, to, run.WorkArea12M + from, size);
  const PhysAddr old_place = run.Mc.IntelArea + from;
  if (to == old_place) return;
  ProgramFirst(run, GetSectorMask(run, FlashOffsetOf(run.WorkArea7M, to), size),
               GetSectorMask(run, FlashOffsetOf(run.WorkArea7M, old_place), size));
}

// One file's pass over the processors, writing from `w`; whether the file
// contributed an update, or went through over an area that needs `repair`.
// A file with a bad update, or of updates of the wrong size for a slot area,
// is given up as a whole.
bool PassOverFile(Run& run, const char* name, bool any_size, bool repair, PhysAddr end,
                  PhysAddr& w) {
  const machine::FileHandle file = run.M.DosOpen(name, machine::OpenMode::kReadOnly);
  if (file < 0) {
    ReportFileError(run, name);
    return false;
  }
  const uint32_t length = LoadMicrocodeFile(run, name, file, run.WorkArea13M);
  PrintMsg(run, " done.\n");
  if (CheckIntelFile(run, run.WorkArea13M, length) != 0) {
    PrintMsg(run, "%s%s - Invalid microcode update, file not used.\n", kErrorPiece, name);
    return false;
  }

  bool contributed = false;
  const uint16_t* table = run.Mc.ProcessorTable;
  for (uint32_t k = 0; k < kProcessorTableSize && table[k] != 0; ++k) {
    const FileChoice file_update = SearchFile(run, length, table[k]);
    const Found installed = SearchInstalled(run, table[k]);
    const Found& sized = file_update.best.found ? file_update.best : file_update.last;
    if (!any_size && sized.size != ucode::kDefaultTotalSize) return false;

    if (file_update.best.found &&
        (!installed.found || file_update.best.revision > installed.revision)) {
      const uint32_t size = file_update.best.size;
      if (size > end - w) continue;  // no room left for it
      PhysMove(run, w, run.WorkArea13M + file_update.best.offset, size);
      w += size;
      contributed = true;
    } else if (installed.found && installed.size <= end - w) {
      CopyInstalledUpdate(run, w, installed.offset, installed.size);
      w += installed.size;
    }
  }
  return contributed || repair;
}

bool SignatureWritten(Run& run, PhysAddr start, PhysAddr w, uint32_t signature) {
  for (PhysAddr p = start; p < w;) {
    const uint32_t size = IntelUpdateSize(run, p, w - p, UpdatePlace::kFlash);
    if (size == 0) break;
    if (PhysReadDword(run, p + ucode::ProcessorSignature) == signature) return true;
    p += size;
  }
  return false;
}

// Whole installed updates for processors the rebuild did not write, in their
// old order, as long as they fit.
void KeepInstalledUpdates(Run& run, PhysAddr start, PhysAddr end, PhysAddr& w) {
  const PhysAddr copy = run.WorkArea12M;
  const uint32_t stop = patcharea::kHeaderSize + run.Mc.IntelAreaSize;
  for (uint32_t o = patcharea::kHeaderSize; o < stop;) {
    const uint32_t size = IntelUpdateSize(run, copy + o, stop - o, UpdatePlace::kFlash);
    if (size == 0) break;
    if (!Torn(run, copy + o, size) &&
        !SignatureWritten(run, start, w,
                          PhysReadDword(run, copy + o + ucode::ProcessorSignature))) {
      if (end - w < size) break;
      CopyInstalledUpdate(run, w, o, size);
      w += size;
    }
    o += size;
  }
}

void RebuildUpdateArea(Run& run, PhysAddr area) {
  const uint16_t s = run.Mc.IntelAreaSize;
  const bool any_size = PhysReadByte(run, area + patcharea::Format) == kFreeFormat;
  const PhysAddr start = area + patcharea::kHeaderSize;
  const PhysAddr end = start + s;

  machine::FindData found;
  if (run.M.DosFindFirst(kUpdateFilePattern, found) != 0) {
    PrintMsg(run, "\nModuleupdatefile not found, exit program!\n");
    ExitRun(run, 1);
  }
  // Every file's pass starts at the start of the area, so that a file that
  // contributed nothing leaves no update written twice. A torn update is
  // repaired even when no file brings anything new.
  const bool repair = AreaTorn(run);
  PhysAddr w = start;
  bool contributed = false;
  do {
    w = start;
    for (uint16_t& before : run.SectorsBefore) before = 0;
    contributed = PassOverFile(run, found.name, any_size, repair, end, w);
  } while (!contributed && run.M.DosFindNext(found) == 0);
  if (!contributed) {
    PrintMsg(run, "\nBIOS Microcode area not changed!\n");
    return;
  }
  KeepInstalledUpdates(run, start, end, w);
  PhysFill(run, w, 0xFF, end - w);

  const uint16_t mask = GetSectorMask(run, FlashOffsetOf(run.WorkArea7M, start), s);
  if (mask != 0) PhysWriteWord(run, run.WorkArea7M + hdr::SectorMask, mask);
  ProgramFlashSectors(run, run.WorkArea7M);
}

void ListUpdates(Run& run, PhysAddr area, bool& printed) {
  const uint32_t s = run.Mc.IntelAreaSize;
  const uint32_t end = patcharea::kHeaderSize + s;
  for (uint32_t o = patcharea::kHeaderSize; o < s;) {
    const PhysAddr u = area + o;
    const uint32_t size = IntelUpdateSize(run, u, end - o, UpdatePlace::kFlash);
    if (size == 0) break;
    const uint32_t signature = PhysReadDword(run, u + ucode::ProcessorSignature) & kSignatureMask;
    if (signature != 0 && signature != kSignatureMask) {
      PrintMsg(run,
               Torn(run, u, size) ? "  0x%04lx  (size: 0x%04lx) damaged\n"
                                  : "  0x%04lx  (size: 0x%04lx)      \n",
               signature, size);
      const ExtendedTable ext = ExtendedTableOf(run, u, size);
      for (uint32_t i = 0; i < ext.count; ++i) {
        const uint32_t extended =
            PhysReadDword(run, ext.first + i * ucode::kExtEntrySize + ucode::ExtEntrySignature);
        PrintMsg(run, "  0x%04lx  (extended signature)    \n", extended & kSignatureMask);
      }
      printed = true;
    }
    o += size;
  }
}

}  // namespace

void UpdateMicrocode(Run& run) {
  PrintMsg(run, "\nBIOS Microcode update:\n");
  // A processor without CPUID cannot tell its vendor, and asking would fault.
  const uint16_t vendor = NoCpuid(run) == 1 ? 0 : CpuVendor(run);
  if (vendor == kVendorIntel) return UpdateIntelPatchArea(run);
  if (vendor == kVendorAmd) return UpdateAmdPatchArea(run);
  FatalExit(run, kErrorPiece, "- Unrecognizable CPU type.\n", nullptr);
}

void UpdateIntelPatchArea(Run& run) {
  if (FamilyOf(CpuSignature(run)) < 6)
    FatalExit(run, kErrorPiece, "- No valid CPU type found. Program aborted.\n", nullptr);
  if (Has(run.OptionFlags, opt::P6)) {
    PrintMsg(run, "Start reprogramming the flash memory");
    AskYesNo(run, kAskEndOnNo);
  }
  ReadProcessorTable(run);
  PrintMsg(run, "Searching for UpdateArea...");
  run.ImageSize = QueryServiceSize(run, kTagReadFlash);
  ReadInstalledBios(run, kImageLimitPatching);
  const PhysAddr area = FindIntelArea(run, run.WorkArea7M);
  if (area == 0) {
    PrintMsg(run, "\nP6 updatearea not found. Exit program.\n");
    ExitRun(run, 1);
  }
  PrintMsg(run, "done.\n");
  PhysMove(run, run.WorkArea12M, area, patcharea::kHeaderSize + run.Mc.IntelAreaSize);

  if (PhysReadByte(run, area + patcharea::Format) != kEntryFormat)
    return RebuildUpdateArea(run, area);
  if (ReadEntryArea(run, run.WorkArea7M) == 0) {
    PrintMsg(run, "ERROR: - No UpdateArea found. Microcode update terminated.\n");
    return;
  }
  if (RebuildEntryArea(run) == 1) ProgramFlashSectors(run, run.WorkArea7M);
}

void ListIntelPatches(Run& run) {
  const PhysAddr area = FindIntelArea(run, run.WorkArea7M);
  PrintMsg(run, "Installed Microcode Patches (total size 0x%04x): \n",
           area != 0 ? run.Mc.IntelAreaSize : 0);
  bool printed = false;
  if (area != 0 && PhysReadByte(run, area + patcharea::Format) != kEntryFormat) {
    ListUpdates(run, area, printed);
  } else {
    // Also runs when no area was found. ReadEntryArea then just clears InstalledEntryList, so
    // entries of an earlier image are not printed and the closing message appears.
    ReadEntryArea(run, run.WorkArea7M);
    for (uint32_t entry : run.Mc.InstalledEntryList) {
      if (entry == 0) continue;
      PrintMsg(run, "  0x%04lx          \n", entry & kSignatureMask);
      printed = true;
    }
  }
  if (!printed) PrintMsg(run, "No P6-Patch found.\n");
}
