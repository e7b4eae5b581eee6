#include "microcode/amd_area.h"

#include "bapi/api.h"
#include "core/console.h"
#include "core/options.h"
#include "core/run.h"
// The updated area is programmed by the flash subsystem, which sits above
// this one: ProgramFlashSectors is the one call that crosses.
#include "flash/programming.h"
#include "formats/microcode.h"
#include "formats/update_file.h"
#include "microcode/patch_area.h"
#include "platform/board_services.h"

namespace {

constexpr char kFileK7[] = "AMDCPUP.K7";
constexpr char kFileK8[] = "AMDCPUP.K8";
constexpr char kFileAll[] = "AMDCPUP.ALL";

uint16_t AreaSize(Run& run, PhysAddr area) { return PhysReadWord(run, area + patcharea::Size); }
uint16_t BlockLength(Run& run, PhysAddr block) {
  return PhysReadWord(run, block + amdblock::Length);
}
PhysAddr FirstSlot(Run& run, PhysAddr area) {
  return area + patcharea::kHeaderSize + BlockLength(run, area + patcharea::kHeaderSize);
}

[[noreturn]] void FileFault(Run& run, const char* text) {
  PrintMsg(run, "%s", text);
  ExitRun(run, 1);
}

// A block and the patches it counts, all inside the file's `length` bytes.
bool BlockInsideFile(Run& run, uint32_t at, uint32_t length) {
  // The fixed part must be inside the file before Length and PatchCount are read from it. The sums
  // are 64-bit so that large counts cannot wrap past the test. At offset 0, a Length of 64 with 3
  // patches needs 64 + 3 * 2048 = 6208 bytes.
  if (uint64_t{at} + amdblock::Table > length) return false;
  const PhysAddr block = run.WorkArea13M + at;
  const uint64_t end = uint64_t{at} + BlockLength(run, block) +
                       uint64_t{amdpatch::kSize} * PhysReadWord(run, block + amdblock::PatchCount);
  return end <= length;
}

// Makes this block the source for MergeAmdPatch, with the patches starting right behind it.
// Nothing is checked here: the caller must have tested the family and the bounds.
void UseFileBlock(Run& run, PhysAddr block) {
  MicrocodeState& mc = run.Mc;
  mc.FileBlock = block;
  mc.FileBlockLength = BlockLength(run, block);
  mc.FileRevision = PhysReadDword(run, block + amdblock::Revision);
  mc.FilePatchCount = PhysReadWord(run, block + amdblock::PatchCount);
  mc.FirstPatch = block + mc.FileBlockLength;
  PrintMsg(run, " done.\n");
}

bool PatchSumRight(Run& run, PhysAddr patch) {
  uint32_t sum = 0;
  for (uint32_t i = amdpatch::kChecksumFrom; i < amdpatch::kChecksumTo; i += 4)
    sum += PhysReadDword(run, patch + i);
  return PhysReadDword(run, patch + amdpatch::DataChecksum) == sum;
}

bool PlainPatches(Run& run, uint32_t length) {
  return length >= amdpatch::kChecksumTo && PatchSumRight(run, run.WorkArea13M);
}

uint8_t FamilyAt(Run& run, PhysAddr block) { return PhysReadByte(run, block + amdblock::Family); }

void LoadAllFile(Run& run, uint32_t length) {
  MicrocodeState& mc = run.Mc;
  const PhysAddr file = run.WorkArea13M;
  if (PlainPatches(run, length)) {
    PrintMsg(run, " done.\n");
    // There is no block to copy. Revision 0 is never above the area's revision, so MergeAmdPatch
    // keeps the area's block and does not touch FileBlock. A partial patch at the end is dropped:
    // 5000 bytes count as 2 patches.
    mc.FileBlock = 0;
    mc.FileBlockLength = 0;
    mc.FileRevision = 0;
    mc.FilePatchCount = length / amdpatch::kSize;
    mc.FirstPatch = file;
    return;
  }
  if (length < amdblock::Table) FileFault(run, " file is corrupt.\n");
  if (FamilyAt(run, file) == mc.AreaFamily) {
    if (!BlockInsideFile(run, 0, length)) FileFault(run, " file is corrupt.\n");
    return UseFileBlock(run, file);
  }
  // Only a second block follows; the file is not searched further.
  const uint32_t second =
      BlockLength(run, file) + amdpatch::kSize * PhysReadWord(run, file + amdblock::PatchCount);
  if (second + patcharea::kHeaderSize >= length) FileFault(run, " CPU family mismatch.\n");
  if (FamilyAt(run, file + second) != mc.AreaFamily) FileFault(run, " CPU family mismatch.\n");
  if (!BlockInsideFile(run, second, length)) FileFault(run, " file is corrupt.\n");
  UseFileBlock(run, file + second);
}

// The block grows by d (at most one slot): the first slot is given up, the
// others move up behind the longer block.
void GrowBlock(Run& run, PhysAddr area, uint32_t d) {
  MicrocodeState& mc = run.Mc;
  const PhysAddr block = area + patcharea::kHeaderSize;
  const uint32_t s = AreaSize(run, area);
  const PhysAddr old_first = block + mc.AreaBlockLength;
  const PhysAddr new_first = block + mc.FileBlockLength;
  // With d = 16, the slots from the second on move from old_first + 2048 down to new_first, which
  // is old_first + 16. The fill of 2048 - 16 = 2032 bytes then ends at old_first + s, where the
  // slots ended before.
  PhysMove(run, new_first, old_first + amdpatch::kSize, s - amdpatch::kSize);
  PhysFill(run, new_first + s - amdpatch::kSize, 0xFF, amdpatch::kSize - d);
  PhysMove(run, block, mc.FileBlock, mc.FileBlockLength);
  // Slot must follow its patch: one at old_first + 4096 is now at old_first + 16 + 2048 when d is
  // 16. If Slot was the one given up, the new first slot takes its place.
  mc.Slot = mc.Slot == old_first ? new_first : mc.Slot + d - amdpatch::kSize;
  mc.AreaBlockLength = mc.FileBlockLength;
}

// A slot of the file patch's date and patch ID that differs from it is a
// torn copy: a cut leaves a new head over an old tail, and the checksum
// covers neither end.
bool TornCopy(Run& run, PhysAddr patch) {
  const PhysAddr slot = run.Mc.Slot;
  if (PhysReadDword(run, slot + amdpatch::PatchId) != PhysReadDword(run, patch + amdpatch::PatchId))
    return false;
  for (uint32_t i = 0; i < amdpatch::kSize; ++i) {
    if (PhysReadByte(run, slot + i) != PhysReadByte(run, patch + i)) return true;
  }
  return false;
}

}  // namespace

PhysAddr FindAmdArea(Run& run, PhysAddr image, const char* name) {
  for (PhysAddr p = FindPatchAreaTag(run, image, image, name); p != 0;
       p = FindPatchAreaTag(run, image, p + 1, name)) {
    const uint32_t extent =
        patcharea::kHeaderSize + BlockLength(run, p + patcharea::kHeaderSize) + AreaSize(run, p);
    // The whole area: block and slots, not the slot region's length alone.
    const uint16_t mask = GetSectorMask(run, FlashOffsetOf(image, p), extent);
    if (mask != 0) PhysWriteWord(run, image + hdr::SectorMask, mask);
    if (PhysByteSum(run, p, patcharea::kHeaderSize) == 0 && AreaSize(run, p) >= amdpatch::kSize &&
        AreaInsideImage(run, image, p, extent)) {
      return p;
    }
  }
  return 0;
}

void ReadAmdArea(Run& run, PhysAddr area) {
  MicrocodeState& mc = run.Mc;
  const PhysAddr block = area + patcharea::kHeaderSize;
  mc.AreaBlockLength = BlockLength(run, block);
  mc.AreaFamily = FamilyAt(run, block);
  mc.AreaRevision = PhysReadDword(run, block + amdblock::Revision);

  // The table ends at a zero AmdCpuId or at the end of the block.
  const uint16_t cpu = AmdCpuId(run);
  mc.EquivalenceId = 0;
  // An entry is two words, processor and equivalence ID. The bound covers a whole entry, so a
  // table without a closing zero is not read past the block.
  for (uint32_t at = amdblock::Table; at + amdblock::kEntrySize <= mc.AreaBlockLength;
       at += amdblock::kEntrySize) {
    const uint16_t id = PhysReadWord(run, block + at);
    if (id == 0) break;
    if (id == cpu) {
      mc.EquivalenceId = PhysReadWord(run, block + at + 2);
      break;
    }
  }

  const PhysAddr first = FirstSlot(run, area);
  const uint32_t slots = AreaSize(run, area) / amdpatch::kSize;
  // Used when no slot carries the ID: the first slot becomes the target, with date 0 to compare
  // against. A size of 0x1800 gives 3 slots to search.
  mc.Slot = first;
  mc.SlotDate = 0;
  for (uint32_t i = 0; i < slots; ++i) {
    const PhysAddr slot = first + i * amdpatch::kSize;
    if (PhysReadWord(run, slot + amdpatch::EquivalenceId) != mc.EquivalenceId) continue;
    mc.Slot = slot;
    mc.SlotDate = PhysReadDword(run, slot + amdpatch::DateCode);
    break;
  }
}

void LoadAmdFile(Run& run) {
  MicrocodeState& mc = run.Mc;
  const char* name = nullptr;
  if (mc.AreaFamily == kAmdFamilyK7 && run.M.DosExists(kFileK7)) {
    name = kFileK7;
  } else if (mc.AreaFamily == kAmdFamilyK8 && run.M.DosExists(kFileK8)) {
    name = kFileK8;
  } else if (run.M.DosExists(kFileAll)) {
    name = kFileAll;
  } else {
    FileFault(run, "\nAMD microcode updatefile not found.\n");
  }
  const machine::FileHandle file = run.M.DosOpen(name, machine::OpenMode::kReadOnly);
  if (file < 0) {
    ReportFileError(run, name);
    ExitRun(run, 1);
  }
  const uint32_t length = LoadMicrocodeFile(run, name, file, run.WorkArea13M);
  // Comparing pointers is enough, as name was set from this same array. The combined file has no
  // file header, while the other two start with one whose bytes must sum to zero.
  if (name == kFileAll) return LoadAllFile(run, length);

  const PhysAddr block = run.WorkArea13M + kAmdFileHeaderSize;
  if (length < kAmdFileHeaderSize || PhysByteSum(run, run.WorkArea13M, kAmdFileHeaderSize) != 0 ||
      !BlockInsideFile(run, kAmdFileHeaderSize, length)) {
    FileFault(run, " file is corrupt.\n");
  }
  if (FamilyAt(run, block) != mc.AreaFamily) FileFault(run, " CPU family mismatch.\n");
  UseFileBlock(run, block);
}

void GrowAmdBlock(Run& run, PhysAddr area) {
  GrowBlock(run, area, uint32_t{run.Mc.FileBlockLength} - run.Mc.AreaBlockLength);
}

int MergeAmdPatch(Run& run, PhysAddr area) {
  MicrocodeState& mc = run.Mc;
  PhysAddr patch = 0;
  for (uint32_t i = 0; i < mc.FilePatchCount && patch == 0; ++i) {
    const PhysAddr p = mc.FirstPatch + i * amdpatch::kSize;
    if (PhysReadWord(run, p + amdpatch::EquivalenceId) == mc.EquivalenceId) patch = p;
  }
  if (patch == 0) {
    PrintMsg(run, "Microcode is not available.\n");
    return 0;
  }

  const PhysAddr block = area + patcharea::kHeaderSize;
  if (mc.FileRevision > mc.AreaRevision) {
    if (mc.FileBlockLength > mc.AreaBlockLength) {
      // Growing gives up one slot; a block longer by more has no room, and
      // an area of one slot keeps none for the patch.
      const uint32_t d = uint32_t{mc.FileBlockLength} - mc.AreaBlockLength;
      if (d > amdpatch::kSize || AreaSize(run, area) - amdpatch::kSize < d) {
        PrintMsg(run, "The EquivalenceBlock of the file does not fit the UpdateArea.\n");
        return 0;
      }
      GrowAmdBlock(run, area);
    } else {
      PhysMove(run, block, mc.FileBlock, mc.FileBlockLength);
      PhysWriteWord(run, block + amdblock::Length, mc.AreaBlockLength);
    }
  }

  const uint32_t key = AmdDateKey(PhysReadDword(run, patch + amdpatch::DateCode));
  if (key > AmdDateKey(mc.SlotDate) || (key == AmdDateKey(mc.SlotDate) && TornCopy(run, patch))) {
    PhysMove(run, mc.Slot, patch, amdpatch::kSize);
    return 1;
  }
  PrintMsg(run, "The microcode is up-to-date.\n");
  return 0;
}

void UpdateAmdPatchArea(Run& run) {
  if (Has(run.OptionFlags, opt::P6)) {
    PrintMsg(run, "Start reprogramming the flash memory");
    AskYesNo(run, kAskEndOnNo);
  }
  run.ImageSize = QueryServiceSize(run, kTagReadFlash);
  ReadInstalledBios(run, kImageLimitPatching);
  PrintMsg(run, "Searching updateArea for AMD CPU ...\n");
  const PhysAddr area = FindAmdArea(run, run.WorkArea7M, kAmdAreaName);
  if (area == 0) {
    PrintMsg(run, "ERROR: - No UpdateArea found. Microcode update terminated.\n");
    return;
  }
  ReadAmdArea(run, area);
  LoadAmdFile(run);
  if (MergeAmdPatch(run, area) == 1) ProgramFlashSectors(run, run.WorkArea7M);
}

void ListAmdPatches(Run& run) {
  const PhysAddr area = FindAmdArea(run, run.WorkArea7M, kAmdAreaName);
  if (area == 0) {
    PrintMsg(run, "No Microcode found.\n");
    return;
  }
  const uint16_t s = AreaSize(run, area);
  PrintMsg(run, "Installed Microcode Patches (total size 0x%04x): \n", s);
  const PhysAddr first = FirstSlot(run, area);
  const uint32_t slots = s / amdpatch::kSize;
  for (uint32_t i = 0; i < slots; ++i) {
    const PhysAddr slot = first + i * amdpatch::kSize;
    const uint32_t date = PhysReadDword(run, slot + amdpatch::DateCode);
    if (date == 0 || date == 0xFFFFFFFFu) continue;
    const uint32_t id = PhysReadDword(run, slot + amdpatch::PatchId);
    PrintMsg(run,
             PatchSumRight(run, slot) ? "  0x%04X%04X  (Unique ID: 0x%04X%04X)\n"
                                      : "  0x%04X%04X  (Unique ID: 0x%04X%04X) damaged\n",
             date >> 16, date & 0xFFFF, id >> 16, id & 0xFFFF);
  }
}
