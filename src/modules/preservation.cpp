#include "modules/preservation.h"

#include "core/console.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "modules/module_chain.h"
#include "support/bytes.h"
#include "support/text.h"
#include "update/identity.h"
#include "update/loader.h"

namespace {

// The class letter stands in the high byte and the low byte is 0. FindModuleById accepts just
// these two words, so 0x4C01 matches nothing.
constexpr uint16_t kIdentityL = 0x4C00;
constexpr uint16_t kIdentityR = 0x5200;
constexpr uint16_t kNoFilter = 0xFFFF;

// The bytes of one entry in a list of this FileType; the other types that
// the loader passes have no entries, so such a list carries nothing over.
uint32_t EntrySize(uint8_t file_type) {
  switch (file_type) {
    case kFileTypeOrdinary:
    case kFileTypeD2: return 2;
    case kFileTypeD3: return 4;
    default: return 0;
  }
}

// Overwrites the characters at index 9 to 11 and adds no terminator, so the name must already have
// its full length.
void SetExtension(char* name, const char* extension) { CopyBytes(name + 9, extension, 3); }

}  // namespace

void PreserveModules(Run& run) {
  ModuleState& ms = run.Modules;
  if (FindBcpsysBlock(run, run.WorkArea7M, ms.InstalledBcpsys) == 0 ||
      FindBcpsysBlock(run, run.WorkArea5M, ms.UpdateBcpsys) == 0) {
    return;
  }
  PrintMsg(run, "Preserving modules: ");
  if (!ChainWhole(run, run.WorkArea7M, ms.InstalledBcpsys)) {
    FatalExit(run, kErrorPiece,
              "- The installed module chain is broken, modules cannot be preserved!\n"
              "Set the recovery switch and run the update again: it programs the update's own "
              "modules.\n",
              nullptr);
  }
  uint8_t file_type = 0;
  const uint32_t n = LoadModuleList(run, ms.ModuleList, file_type);
  const uint32_t size = EntrySize(file_type);
  for (uint32_t at = 0; size != 0 && at < n; at += size) {
    const uint8_t* entry = ms.ModuleList + at;
    if (Has(run.OptionFlags, opt::NoMod) && entry[1] != 'L') continue;
    const uint16_t identity = LoadLe16(entry);
    const uint16_t filter = size == 4 ? LoadLe16(entry + 2) : kNoFilter;
    const uint32_t installed =
        FindModuleById(run, identity, filter, run.WorkArea7M, ms.InstalledBcpsys, ms.Header);
    if (installed == kNotFound) continue;
    const uint32_t slot =
        FindModuleById(run, identity, filter, run.WorkArea5M, ms.UpdateBcpsys, ms.SlotHeader);
    if (slot == kNotFound) continue;
    PrintMsg(run, "%04X ", identity);
    PreserveModule(run, installed, slot);
  }
  PrintMsg(run, "Done.\n");
}

uint32_t LoadModuleList(Run& run, uint8_t* list, uint8_t& file_type) {
  char* name = run.Modules.ListFileName;
  MakeDefaultFileName(run, name);
  name[0] = 'M';
  if (!run.M.DosExists(name)) {
    SetExtension(name, "OCF");
    if (!run.M.DosExists(name)) SetExtension(name, "ENC");
  }
  // Opened only to learn whether a list can be read. With /NOMOD the early return leaves file_type
  // untouched, and the length of 0 keeps the caller's loop from running.
  const machine::FileHandle file = run.M.DosOpen(name, machine::OpenMode::kReadOnly);
  if (file < 0) {
    if (Has(run.OptionFlags, opt::NoMod)) return 0;
    ReportFileError(run, name);
    ExitRun(run, 1);
  }
  run.M.DosClose(file);

  uint8_t header[kHeaderSize];
  LoadUpdateFile(run, name, header, run.WorkArea10M);
  file_type = header[hdr::FileType];
  const uint32_t n = (FileSizeOf(header) - kImageOverhead) & 0xFF;
  // Keeps the caller's loop within its buffer, which holds ten 2-byte or five 4-byte entries.
  if (n > kModuleListCapacity) FatalExit(run, kErrorPiece, name, " - Too many modules.\n", nullptr);
  for (uint32_t i = 0; i < kModuleListCapacity; ++i)
    list[i] = PhysReadByte(run, run.WorkArea10M + hdr::Content + i);
  return n;
}

uint32_t FindModuleById(Run& run, uint16_t identity, uint16_t filter, PhysAddr image,
                        const uint8_t* block, uint8_t* header) {
  const bool known = identity == kIdentityL || identity == kIdentityR;
  ChainWalk walk;
  StartChainWalk(run, walk, image, block);
  while (NextModule(run, walk, header)) {
    if (!known || header[modhdr::ClassLetter] != identity >> 8) continue;
    const uint16_t word =
        static_cast<uint16_t>((header[modhdr::DeviceId] << 8) | header[modhdr::SubClass]);
    // Without a filter the first module of the class wins. DeviceId 0x12 with SubClass 0x03 gives
    // the word 0x1203. On a match `header` still holds that module's header, which PreserveModule
    // relies on.
    if (filter == kNoFilter || word == filter) return walk.offset;
  }
  return kNotFound;
}

void PreserveModule(Run& run, uint32_t installed, uint32_t slot) {
  ModuleState& ms = run.Modules;
  const uint8_t* h = ms.Header;
  uint8_t* u = ms.SlotHeader;
  const PhysAddr from_content = run.WorkArea7M + hdr::Content;
  const PhysAddr to_content = run.WorkArea5M + hdr::Content;
  const uint32_t from_length = ImageContentLength(run, run.WorkArea7M);
  const uint32_t to_length = ImageContentLength(run, run.WorkArea5M);
  const PhysAddr from = from_content + installed + kModuleHeaderSize;
  const PhysAddr to = to_content + slot + kModuleHeaderSize;
  const uint32_t room = LoadLe32(u + modhdr::MaxLength);
  const uint32_t size =
      ModuleSpan(run, from, ModuleDataLength(h), from_content + from_length, room);
  // The module's bytes and the slot must lie inside their images.
  if (h[modhdr::HeaderLength] != kModuleHeaderSize ||
      u[modhdr::HeaderLength] != kModuleHeaderSize || size > room ||
      size > from_length - installed - kModuleHeaderSize ||
      room > to_length - slot - kModuleHeaderSize) {
    // Nothing has been written yet, so a refused module leaves its slot unchanged.
    FatalExit(run, kErrorPiece, "- requested size not available, module cannot be preserved!\n",
              nullptr);
  }
  // The whole room is erased first so that a shorter module leaves no remains of the old one: with
  // room 0x4000 and size 0x3000 the last 0x1000 bytes stay 0xFF.
  PhysFill(run, to, 0xFF, room);
  PhysCopy(run, to, from, size);
  // The slot keeps its place in the chain, its class and its room.
  u[modhdr::VersionMajor] = h[modhdr::VersionMajor];
  u[modhdr::VersionMinor] = h[modhdr::VersionMinor];
  CopyBytes(u + modhdr::Bytes0F, h + modhdr::Bytes0F, 8);
  for (uint32_t i = 0; i < kModuleHeaderSize; ++i) PhysWriteByte(run, to_content + slot + i, u[i]);
}
