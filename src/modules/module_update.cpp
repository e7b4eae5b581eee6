#include "modules/module_update.h"

#include "bapi/api.h"
#include "core/console.h"
#include "core/options.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "modules/module_chain.h"
#include "support/bytes.h"
#include "support/text.h"

namespace {

// The module a module file names in its header: the class letter in IdText,
// the rest in SystemId.
struct FileModule {
  uint8_t class_letter;
  uint8_t sub_class;
  uint8_t device_id;
  uint8_t compression;
  uint8_t version;
};

FileModule FileModuleOf(const Run& run) {
  const uint32_t id = LoadLe32(run.UpdateHeader + hdr::SystemId);
  return FileModule{run.UpdateHeader[hdr::IdText], static_cast<uint8_t>(id >> 20),
                    static_cast<uint8_t>(id >> 12), static_cast<uint8_t>((id >> 8) & 0x0F),
                    static_cast<uint8_t>(id)};
}

int Fail(Run& run, const char* text) {
  PrintMsg(run, "%s", text);
  return -1;
}

void ReadFileCompHeader(Run& run, uint8_t* header) {
  for (uint32_t i = 0; i < kModuleHeaderSize; ++i)
    header[i] = PhysReadByte(run, run.WorkArea5M + hdr::Content + i);
}

// What the installed module is a variant of: the MasData of its MasBlock,
// or else its SubClass.
uint8_t InstalledVariant(Run& run) {
  const ModuleState& ms = run.Modules;
  const PhysAddr content = run.WorkArea7M + hdr::Content;
  const PhysAddr data = content + ms.InstalledOffset + kModuleHeaderSize;
  const PhysAddr end = content + ImageContentLength(run, run.WorkArea7M);
  if (CheckMasBlock(run, data, ModuleDataLength(ms.Header), end) != 0)
    return ms.Header[modhdr::SubClass];
  if ((ms.Mas[mas::MasFlags] & kMasCheckVersion) != 0) CheckMasVersion(run);
  return ms.Mas[mas::MasData];
}

// 0 when the installed module is the one the file is for, -1 after the
// first difference.
int CheckInstalledIdentity(Run& run, const FileModule& file) {
  const uint8_t* id = run.Modules.InstalledModuleId;
  const struct {
    uint8_t installed, wanted;
    const char* text;
  } checks[] = {
      {id[modid::Class], file.class_letter, "\nModule-ClassCode doesnot match File-ClassCode!\n"},
      {id[modid::DeviceId], file.device_id, "\nModule-DeviceId doesnot match File-DeviceId!\n"},
      {id[modid::Compression], file.compression,
       "\nModule-Compression is not the same as File-Compression!\n"},
  };
  for (const auto& c : checks) {
    if (c.installed != c.wanted) return Fail(run, c.text);
  }
  const uint8_t sub = id[modid::SubClass];
  // A SubClass 5 slot takes any member of the SubClass 3 to 6 family.
  if (sub != file.sub_class && !(sub == 5 && file.sub_class >= 3 && file.sub_class <= 6))
    return Fail(run, "\nModule-SubClassCode doesnot match File-SubClassCode!\n");
  return 0;
}

void CheckUpToDate(Run& run, const FileModule& file) {
  if (InstalledVariant(run) != file.sub_class) return;
  if (run.Modules.InstalledModuleId[modid::Version] < file.version) return;
  if (Has(run.OptionFlags, opt::U)) {
    PrintMsg(run, "\nThe installed Module is up-to-date.\n");
    ExitRun(run, 0);
  }
  PrintMsg(run, "\nThe installed Module is up-to-date! Do you still want to continue? ");
  AskYesNo(run, kAskEndOnNo);
}

}  // namespace

void FindModuleFile(Run& run) {
  if (!Has(run.OptionFlags, opt::Module)) return;
  ModuleState& ms = run.Modules;
  if (FindInstalledModule(run, static_cast<uint8_t>(run.RequestedClassCode),
                          run.RequestedSubClassCode) != 0) {
    PrintMsg(run, "\nCannot find module in PROM, exit program!\n");
    ExitRun(run, 1);
  }
  // The requested SubClass names the file even when the SubClass 5 slot was
  // found for it.
  const uint8_t* id = ms.InstalledModuleId;
  const uint8_t sub = run.RequestedSubClassCode;
  char* name = ms.ModuleFileName;
  name[0] = static_cast<char>(id[modid::Class]);
  name[1] = static_cast<char>(HexDigitChar(sub >> 4));
  name[2] = static_cast<char>(HexDigitChar(sub & 0x0F));
  name[3] = static_cast<char>(HexDigitChar(id[modid::DeviceId] >> 4));
  name[4] = static_cast<char>(HexDigitChar(id[modid::DeviceId] & 0x0F));
  name[5] = static_cast<char>(HexDigitChar(id[modid::Compression]));
  CopyBytes(name + 6, "??.OMF", 7);

  machine::FindData found;
  if (run.M.DosFindFirst(name, found) != 0) {
    PrintMsg(run, "\n%s: Modulefile not found, exit program!\n", name);
    ExitRun(run, 1);
  }
  // The last match wins. The pattern's "?" also matches the blanks of a
  // shorter name, so the name is taken as found rather than patched.
  do {
    StrCopy(name, sizeof ms.ModuleFileName, found.name);
  } while (run.M.DosFindNext(found) == 0);
  run.UpdateFileName = name;
}

int CheckFileCompHeader(Run& run) {
  uint8_t h[kModuleHeaderSize];
  ReadFileCompHeader(run, h);
  const FileModule file = FileModuleOf(run);
  const struct {
    uint8_t in_file, in_header;
    const char* text;
  } checks[] = {
      {h[modhdr::ClassLetter], file.class_letter,
       "\nError: FileCompHeader-ModuleID does not match OMF-systemID!\n"},
      {h[modhdr::SubClass], file.sub_class,
       "\nError: FileCompHeader-SubClass does not match OMF-systemID!\n"},
      {h[modhdr::DeviceId], file.device_id,
       "\nError: FileCompHeader-DevID does not match OMF-systemID!\n"},
      {static_cast<uint8_t>(h[modhdr::CompAlgo] & 0x0F), file.compression,
       "\nError: FileCompHeader-CompInfo does not match OMF-systemID!\n"},
  };
  for (const auto& c : checks) {
    if (c.in_file != c.in_header) return Fail(run, c.text);
  }
  return 0;
}

int ModuleUpdate(Run& run) {
  ModuleState& ms = run.Modules;
  const FileModule file = FileModuleOf(run);
  if (file.class_letter != 'R' && file.class_letter != 'L')
    return Fail(run, "\nError: invalid ModuleClassCode!\n");
  if (CheckFileCompHeader(run) != 0) return Fail(run, "\nError: file doesnot match module-ID!\n");
  if (FindInstalledModule(run, file.class_letter, file.sub_class) != 0)
    return Fail(run, "\nError: no suitable module in PROM found!\n");

  uint8_t fresh[kModuleHeaderSize];
  ReadFileCompHeader(run, fresh);
  const uint8_t* installed = ms.Header;
  // The module's data must come from the file, not from what lies behind it.
  const uint32_t file_content = ImageContentLength(run, run.WorkArea5M);
  const uint32_t data_length = ModuleDataLength(fresh);
  if (installed[modhdr::HeaderLength] != kModuleHeaderSize ||
      fresh[modhdr::HeaderLength] != kModuleHeaderSize || file_content < kModuleHeaderSize ||
      data_length > file_content - kModuleHeaderSize) {
    return Fail(run, "\nError: invalid moduleheader found!\n");
  }

  const PhysAddr source = run.WorkArea5M + hdr::Content;
  const uint32_t room = LoadLe32(installed + modhdr::MaxLength);
  const uint32_t need =
      ModuleSpan(run, source + kModuleHeaderSize, data_length, source + file_content, room);
  // The slot must lie wholly inside the installed image.
  const uint32_t content_length = ImageContentLength(run, run.WorkArea7M);
  const uint32_t slot_room = content_length - ms.InstalledOffset - kModuleHeaderSize;
  if (need > room || room > slot_room)
    return Fail(run, "\nError: not enough memoryspace for new module!\n");

  if (CheckInstalledIdentity(run, file) != 0) return -1;
  CheckUpToDate(run, file);

  // The slot keeps its place in the chain, its class and its room; the
  // version, the bytes carried with it and the length come from the file.
  uint8_t header[kModuleHeaderSize];
  CopyBytes(header, installed, kModuleHeaderSize);
  header[modhdr::VersionMajor] = fresh[modhdr::VersionMajor];
  header[modhdr::VersionMinor] = fresh[modhdr::VersionMinor];
  CopyBytes(header + modhdr::Bytes0F, fresh + modhdr::Bytes0F, 7);
  for (uint32_t i = 0; i < kModuleHeaderSize; ++i) PhysWriteByte(run, source + i, header[i]);

  const PhysAddr slot = run.WorkArea7M + hdr::Content + ms.InstalledOffset;
  PhysFill(run, slot, 0xFF, kModuleHeaderSize + room);
  PhysCopy(run, slot, source, kModuleHeaderSize + need);

  const uint16_t mask = GetSectorMask(run, ms.InstalledOffset, room + kModuleHeaderSize);
  if (mask != 0) PhysWriteWord(run, run.WorkArea7M + hdr::SectorMask, mask);
  // The header's sectors last.
  const uint16_t header_sectors = GetSectorMask(run, ms.InstalledOffset, kModuleHeaderSize);
  ProgramFirst(run, static_cast<uint16_t>(~header_sectors), header_sectors);
  PhysCopy(run, run.WorkArea5M, run.WorkArea7M, ImageFileSize(run, run.WorkArea7M));
  return 0;
}
