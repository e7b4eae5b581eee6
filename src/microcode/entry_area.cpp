#include "microcode/entry_area.h"

#include "bapi/api.h"
#include "core/console.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/run.h"
#include "formats/microcode.h"
#include "formats/update_file.h"
#include "microcode/patch_area.h"
#include "microcode/processor_table.h"
#include "platform/board_services.h"
#include "support/bytes.h"

namespace {

constexpr uint16_t kPlatformBits = 0x7000;
constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

bool EntryTagAt(Run& run, PhysAddr a) {
  for (uint32_t i = 0; i < 4; ++i) {
    if (PhysReadByte(run, a + i) != kEntryTag[i]) return false;
  }
  return true;
}

uint32_t LeadingValues(const uint16_t* list) {
  uint32_t n = 0;
  while (n < kProcessorTableSize && list[n] != 0) ++n;
  return n;
}

uint32_t LeadingValues(const uint32_t* list) {
  uint32_t n = 0;
  while (n < kProcessorTableSize && list[n] != 0) ++n;
  return n;
}

// The distinct processor values in table order.
uint32_t BuildSteppingList(Run& run) {
  // A zero in the table is skipped and does not end it. Values 0x0673, 0x0673, 0, 0x0681 give the
  // list 0x0673, 0x0681 and the count 2, with zeros behind, which later loops take as the end.
  MicrocodeState& mc = run.Mc;
  uint32_t count = 0;
  for (uint16_t& v : mc.SteppingList) v = 0;
  for (uint16_t value : mc.ProcessorTable) {
    if (value == 0) continue;
    bool listed = false;
    for (uint32_t i = 0; i < count && !listed; ++i) listed = mc.SteppingList[i] == value;
    if (!listed) mc.SteppingList[count++] = value;
  }
  return count;
}

// Compares all 16 bits, platform bits included, so one processor without an exact match is enough
// for true. An empty SteppingList gives false, so BuildSteppingList has to run before.
bool EntryMissing(const MicrocodeState& mc) {
  for (uint16_t value : mc.SteppingList) {
    if (value == 0) continue;
    bool installed = false;
    for (uint32_t entry : mc.InstalledEntryList) installed = installed || (entry & 0xFFFF) == value;
    if (!installed) return true;
  }
  return false;
}

// Installed entries of steppings that are not present follow the present
// ones, highest first, one per signature.
void MergeInstalledEntries(MicrocodeState& mc) {
  const uint32_t a = LeadingValues(mc.SteppingList);
  const uint32_t b = LeadingValues(mc.InstalledEntryList);
  uint32_t* installed = mc.InstalledEntryList;
  for (uint32_t i = 1; i < b; ++i) {
    for (uint32_t j = i; j > 0 && installed[j - 1] < installed[j]; --j) {
      const uint32_t t = installed[j];
      installed[j] = installed[j - 1];
      installed[j - 1] = t;
    }
  }
  // The list grows to the larger of the two counts and no further. With 0x0683 present and 0x0673,
  // 0x0686, 0x0683 installed, the sort gives 0x0686, 0x0683, 0x0673; position 1 takes 0x0686 and
  // position 2 takes 0x0673. Each choice is written to SteppingList, so the next round sees it as
  // present.
  const uint32_t limit = a > b ? a : b;
  for (uint32_t k = a; k < limit; ++k) {
    uint32_t chosen = kNoPosition;
    for (uint32_t j = 0; j < b && chosen == kNoPosition; ++j) {
      bool present = false;
      for (uint32_t i = 0; i < k && !present; ++i)
        present = (mc.SteppingList[i] & kSignatureMask) == (installed[j] & kSignatureMask);
      if (!present) chosen = j;
    }
    if (chosen != kNoPosition) mc.SteppingList[k] = static_cast<uint16_t>(installed[chosen]);
  }
}

constexpr char HexDigit(uint32_t v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10); }

// "P6_0FMS.00P": family, model and stepping of v, the platform ID of the
// first value.
void EntryFileName(char* name, uint16_t v, uint16_t first) {
  // Needs 12 bytes with the closing zero. For v = 0x1683 and first = 0x1683 the digits are 6, 8, 3
  // and platform 1, giving "P6_0683.001".
  const char text[] = {'P',
                       '6',
                       '_',
                       '0',
                       HexDigit((v >> 8) & 0xF),
                       HexDigit((v >> 4) & 0xF),
                       HexDigit(v & 0xF),
                       '.',
                       '0',
                       '0',
                       static_cast<char>('0' + ((first >> 12) & 0x7)),
                       0};
  for (uint32_t i = 0; i < sizeof text; ++i) name[i] = text[i];
}

machine::FileHandle OpenEntryFile(Run& run, char* name) {
  machine::FileHandle file = run.M.DosOpen(name, machine::OpenMode::kReadOnly);
  if (file >= 0) return file;
  ReportFileError(run, name);
  PrintMsg(run, "\nTrying *.QRX ...\n");
  // Changes the extension in the caller's buffer, so later messages name the file that was really
  // opened. The caller builds the name afresh for each stepping, so the change does not carry
  // over.
  name[8] = 'Q';
  name[9] = 'R';
  name[10] = 'X';
  file = run.M.DosOpen(name, machine::OpenMode::kReadOnly);
  if (file < 0) ReportFileError(run, name);
  return file;
}

// Copies the entry file to the area at `offset`, advancing it; bytes that
// would pass the area's end are counted but not written. Ends the run when
// the entry's sum or size is wrong.
void LoadEntryFile(Run& run, const char* name, machine::FileHandle file, PhysAddr area, uint16_t s,
                   uint32_t& offset) {
  PrintMsg(run, "Loading file: %s...\n", name);
  uint8_t sum = 0;
  uint32_t count = 0;
  uint16_t length = 0;
  for (;;) {
    const int32_t got = run.M.DosRead(file, run.LoadBuffer, sizeof run.LoadBuffer);
    if (got <= 0) break;
    sum = ByteSum(run.LoadBuffer, static_cast<uint32_t>(got), sum);
    for (int32_t i = 0; i < got; ++i, ++count, ++offset) {
      const uint8_t byte = run.LoadBuffer[i];
      if (count == p6entry::Length) length = byte;
      if (count == p6entry::Length + 1) length = static_cast<uint16_t>(length | (byte << 8));
      if (offset < s) PhysWriteByte(run, area + offset, byte);
    }
  }
  run.M.DosClose(file);
  if (sum != 0) FatalExit(run, kErrorPiece, name, "- Checksum not zero.\n", nullptr);
  if (count != uint32_t{length} + p6entry::kHeaderSize)
    FatalExit(run, kErrorPiece, name, "- Incorrect filesize.\n", nullptr);
}

}  // namespace

int ReadEntryArea(Run& run, PhysAddr image) {
  MicrocodeState& mc = run.Mc;
  for (uint32_t& entry : mc.InstalledEntryList) entry = 0;
  const PhysAddr area = FindIntelArea(run, image);
  if (area == 0) return 0;
  const uint16_t s = mc.IntelAreaSize;
  const uint16_t mask =
      GetSectorMask(run, FlashOffsetOf(image, area), uint32_t{s} + patcharea::kHeaderSize);
  if (mask != 0) PhysWriteWord(run, image + hdr::SectorMask, mask);

  const uint16_t platform = CpuSignature(run) & kPlatformBits;
  uint32_t next = 0;
  for (uint32_t i = 1; i < s && next < kProcessorTableSize; ++i) {
    if (PhysReadByte(run, area + i) != kEntryTag[0] || !EntryTagAt(run, area + i)) continue;
    const uint16_t signature = PhysReadWord(run, area + i + p6entry::Signature);
    // The entry's signature gets the running processor's platform bits, so that EntryMissing can
    // compare it with whole processor values. Entries are stored without gaps, because
    // LeadingValues stops at the first zero.
    mc.InstalledEntryList[next++] = platform | (signature & kSignatureMask);
  }
  return 1;
}

int RebuildEntryArea(Run& run) {
  if (FamilyOf(CpuSignature(run)) < 6)
    FatalExit(run, kErrorPiece, "- No Intel Pentium(R) found. Program aborted.\n", nullptr);
  ReadProcessorTable(run);
  MicrocodeState& mc = run.Mc;
  const uint32_t steppings = BuildSteppingList(run);
  if (steppings > 1) PrintMsg(run, "%d CPU-steppings installed.\n", steppings);

  // An area whose bytes no longer sum to zero was torn by a cut: its
  // entries are written again, however complete the list of them looks.
  const bool whole = PhysByteSum(run, mc.IntelArea, mc.IntelAreaSize) == 0;
  if (whole && !EntryMissing(mc) && Has(run.OptionFlags, opt::P6)) {
    PrintMsg(run, "The Microcode updates are already installed.\n");
    if (Has(run.OptionFlags, opt::U)) ExitRun(run, 0);
    if (!Has(run.OptionFlags, opt::Factory)) {
      PrintMsg(run, "Continue updating P6 Patch Area");
      AskYesNo(run, kAskEndOnNo);
    }
  }
  MergeInstalledEntries(mc);

  const PhysAddr area = mc.IntelArea;
  const uint16_t s = mc.IntelAreaSize;
  uint32_t offset = patcharea::kHeaderSize;
  char name[13] = {};
  for (uint32_t i = 0; i < kProcessorTableSize && mc.SteppingList[i] != 0; ++i) {
    EntryFileName(name, mc.SteppingList[i], mc.SteppingList[0]);
    const machine::FileHandle file = OpenEntryFile(run, name);
    if (file < 0) return 0;
    LoadEntryFile(run, name, file, area, s, offset);
  }
  if (offset > s)
    FatalExit(run, kErrorPiece, name, "- Updatesize exceeds limits of Flash Device.\n", nullptr);

  for (uint32_t i = 0; i < 4; ++i) {
    PhysWriteByte(run, area + patcharea::Tag + i, kPatchAreaTag[i]);
    PhysWriteByte(run, area + patcharea::Name + i, static_cast<uint8_t>(kIntelAreaName[i]));
  }
  PhysWriteWord(run, area + patcharea::Size, s);
  PhysFill(run, area + patcharea::Zero, 0, patcharea::kHeaderSize - patcharea::Zero);
  PhysWriteByte(run, area + patcharea::Checksum, SumComplement(PhysByteSum(run, area, s)));
  return 1;
}
