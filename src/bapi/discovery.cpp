#include "bapi/discovery.h"

#include "bapi/api.h"
#include "core/console.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/run.h"
#include "formats/api_image.h"
#include "formats/update_file.h"
#include "support/bytes.h"
#include "support/text.h"
#include "update/cmos_loss.h"
#include "update/file_protection.h"
#include "update/identity.h"
#include "update/loader.h"

namespace {

constexpr uint16_t kRomSegment = 0xF000;
constexpr uint16_t kRomSearchEnd = 0xFFFC;
const char kNotSupported[] = "BIOS Service API not supported.\n";
const char kHeaderChecksumError[] = "BIOS Service API Header checksum error.\n";

void RequireRealMode(Run& run) {
  if (InRealMode(run) == 0)
    FatalExit(run, kErrorPiece, "CPU not in real mode. Program aborted.\n", nullptr);
}

// The work areas take extended memory without asking XMS: what an XMS driver
// (HIMEM.SYS) has handed out, a disk cache's or a RAM disk's, would be
// overwritten, and the restart would not flush a write-behind cache. Such a
// run stops before anything is written. A driver without XMS 3's 32-bit
// query cannot say that nothing is handed out.
void RefuseXmsClients(Run& run) {
  machine::Regs r;
  r.eax = 0x4300;
  run.M.Int2F(r);
  if (r.al() != 0x80) return;
  r = machine::Regs{};
  r.eax = 0x4310;
  run.M.Int2F(r);
  const machine::FarPtr entry{r.es, r.bx()};
  machine::Regs q;
  q.eax = 0x8800;
  run.M.XmsCall(entry, q);
  // Free KB in EDX, the last byte of extended memory in ECX; the driver's
  // blocks begin above the high memory area.
  constexpr uint32_t kFirstBlock = 0x110000;
  const bool all_free =
      q.bl() == 0 && q.ecx >= kFirstBlock && q.edx >= (q.ecx - kFirstBlock + 1) >> 10;
  if (!all_free)
    FatalExit(run, kErrorPiece, "Extended memory is in use by an XMS driver.\n",
              "Boot DOS without a memory manager, disk cache or RAM disk. Program aborted.\n",
              nullptr);
}

// Copies the header of n bytes at p into the run's header copy (at most its
// 26 bytes) and returns the byte sum over all n.
uint8_t CopyApiHeader(Run& run, machine::FarPtr p, uint8_t n) {
  FillBytes(run.Api.HeaderCopy, 0, sizeof run.Api.HeaderCopy);
  return SumBytes(n, [&](uint32_t i) {
    const uint8_t b = run.M.FarRead8(p.Plus(i));
    if (i < sizeof run.Api.HeaderCopy) run.Api.HeaderCopy[i] = b;
    return b;
  });
}

uint16_t HeaderEntryOffset(const Run& run) {
  return LoadLe16(run.Api.HeaderCopy + apihdr::EntryOffset);
}

bool TagAt(Run& run, machine::FarPtr p) {
  for (uint32_t i = 0; i < 4; ++i) {
    if (run.M.FarRead8(p.Plus(i)) != kApiHeaderTag[i]) return false;
  }
  return true;
}

// The plug-in file name: from the update file named on the command line, or
// the default name of the board; the extension becomes "oaf".
bool BuildPluginName(Run& run, int& dot) {
  char* name = run.Api.PluginName;
  FillBytes(name, 0, sizeof run.Api.PluginName);
  if (FileNamedForUpdate(run)) {
    StrCopy(name, 13, run.UpdateFileName);
  } else {
    char generated[14] = {};
    MakeDefaultFileName(run, generated);
    StrCopy(name, 13, generated);
  }
  dot = StrFind(name, ".");
  if (dot < 0) return false;
  const size_t length = StrLen(name);
  name[dot + 1] = 'o';
  name[dot + 2] = 'a';
  name[dot + 3] = 'f';
  if (length < static_cast<size_t>(dot) + 4) name[dot + 4] = 0;
  return true;
}

void RefusePluginSize(Run& run) {
  PrintMsg(run, "%s%s%s", kErrorPiece, run.Api.PluginName, kIncorrectFileSize);
}

}  // namespace

bool FileNamedForUpdate(const Run& run) {
  return Has(run.OptionFlags, opt::FileNamed) && !Has(run.OptionFlags, opt::Archive) &&
         run.UpdateFileName != nullptr;
}

int DiscoverApi(Run& run) {
  RefuseXmsClients(run);
  if (Has(run.OptionFlags, opt::NoApi)) {
    // The plug-in's SystemId is checked against the update file's header,
    // so that header is needed on this road as well.
    if (FileNamedForUpdate(run)) ReadUpdateHeader(run, run.UpdateHeader, run.UpdateFileName);
    return LoadApiPlugin(run);
  }
  if (FileNamedForUpdate(run)) {
    ReadUpdateHeader(run, run.UpdateHeader, run.UpdateFileName);
    if (ImageTypeOf(run.UpdateHeader) == kImagePluginBios) return LoadApiPlugin(run);
  }
  if (run.RecoveryState == 'R' && LoadApiPlugin(run) == 1) return 1;

  machine::FarPtr header{kRomSegment, 0};
  bool found = false;
  for (uint32_t off = 0; off <= kRomSearchEnd; ++off) {
    header.off = static_cast<uint16_t>(off);
    if (TagAt(run, header)) {
      found = true;
      break;
    }
  }
  if (!found) {
    PrintMsg(run, "%s", kNotSupported);
    return LoadApiPlugin(run);
  }

  PrintMsg(run, "Bios API found. Initializing...\n");
  const uint8_t n = run.M.FarRead8(header.Plus(apihdr::Length));
  if (CopyApiHeader(run, header, n) != 0 || n < kApiHeaderMinLength) {
    PrintMsg(run, "%s", kNotSupported);
    return LoadApiPlugin(run);
  }
  if (run.RecoveryState == 'R' && (run.Api.HeaderCopy[apihdr::Flags] & kApiFlagRecoveryUse) == 0) {
    PrintMsg(run, "%s", kNotSupported);
    return LoadApiPlugin(run);
  }

  const uint32_t code_base = LoadLe32(run.Api.HeaderCopy + apihdr::CodeBase);
  run.Api.ApiEntry = machine::FarPtr{static_cast<uint16_t>(code_base >> 4), HeaderEntryOffset(run)};
  RequireRealMode(run);
  EnterFlatMode(run);
  return 1;
}

namespace {

// Opens the plug-in file: the name built from the update file's or the
// board's, with the extension "oaf", else the same name starting with "A"
// and the extension "omf". -1 after the report when neither opens.
machine::FileHandle OpenPluginFile(Run& run) {
  int dot = -1;
  if (!BuildPluginName(run, dot)) {
    ReportFileError(run, run.Api.PluginName);
    return -1;
  }
  char* name = run.Api.PluginName;
  machine::FileHandle file = run.M.DosOpen(name, machine::OpenMode::kReadOnly);
  if (file >= 0) return file;
  const char first = name[0];
  name[dot + 2] = 'm';  // "oaf" becomes "omf"
  name[0] = 'A';
  file = run.M.DosOpen(name, machine::OpenMode::kReadOnly);
  if (file < 0) {
    // The report names the file the operator is to give, not the fallback.
    name[dot + 2] = 'a';
    name[0] = first;
    ReportFileError(run, name);
  }
  return file;
}

// Reads the whole file in one request into conventional memory allocated for
// it; it must hold a header, an API header and the checksum byte. The size
// read, or 0 after the report.
uint32_t ReadPluginFile(Run& run, machine::FileHandle file, machine::FarPtr& buffer) {
  machine::Machine& m = run.M;
  const int32_t length = m.DosSeek(file, 0, machine::SeekOrigin::kEnd);
  if (length < 0 || static_cast<uint32_t>(length) > kMaxPluginFileSize ||
      static_cast<uint32_t>(length) < kHeaderSize + kApiHeaderMinLength + 1) {
    m.DosClose(file);
    RefusePluginSize(run);
    return 0;
  }
  const uint32_t size = static_cast<uint32_t>(length);
  const uint16_t segment = m.DosAllocate(static_cast<uint16_t>((size + 15) / 16));
  if (segment == 0) {
    m.DosClose(file);
    PrintMsg(run, "%s%s", kErrorPiece, "Insufficient memory.\n");
    WarnCmosLoss(run);
    return 0;
  }
  buffer = machine::FarPtr{segment, 0};
  m.DosSeek(file, 0, machine::SeekOrigin::kStart);
  const int32_t got = m.DosReadFar(file, buffer, static_cast<uint16_t>(size));
  m.DosClose(file);
  if (got != length) {
    RefusePluginSize(run);
    return 0;
  }
  return size;
}

// The file copied to `image` in extended memory must be a plug-in for this
// board whose MAC covers exactly its bytes.
bool CheckPluginImage(Run& run, uint32_t image, uint32_t size) {
  uint8_t header[kHeaderSize];
  for (uint32_t i = 0; i < kHeaderSize; ++i) header[i] = PhysReadByte(run, image + i);
  const uint32_t wanted_id =
      FileNamedForUpdate(run) ? LoadLe32(run.UpdateHeader + hdr::SystemId) : run.BoardSystemId;
  if (header[hdr::FileType] != kFileTypeOrdinary || ImageTypeOf(header) != kImagePlugin ||
      LoadLe32(header + hdr::SystemId) != wanted_id) {
    PrintMsg(run, " Invalid OMF header.\n");
    return false;
  }
  if (FileSizeOf(header) != size) {
    RefusePluginSize(run);
    return false;
  }
  if (VerifyImageMac(run, image, header) == 0) {
    PrintMsg(run, "BIOS Service API plug-in is corrupt.\n");
    return false;
  }
  return true;
}

// Puts the checked API image back into the buffer and takes its entry: run
// exactly the bytes whose MAC was checked, not a second read of the file.
bool InstallPlugin(Run& run, machine::FarPtr buffer, uint32_t api_size, uint32_t image) {
  PhysCopyToFar(run, buffer, api_size, image);
  if (!TagAt(run, buffer)) {
    PrintMsg(run, "%s", kHeaderChecksumError);
    return false;
  }
  PrintMsg(run, "Done.\n");
  const uint8_t n = run.M.FarRead8(buffer.Plus(apihdr::Length));
  if (n < kApiHeaderMinLength || n > api_size || CopyApiHeader(run, buffer, n) != 0) {
    PrintMsg(run, "%s", kHeaderChecksumError);
    return false;
  }
  run.Api.PluginSegment = buffer.seg;
  run.Api.ApiEntry =
      machine::FarPtr{buffer.seg, static_cast<uint16_t>(buffer.off + HeaderEntryOffset(run))};
  return true;
}

}  // namespace

int LoadApiPlugin(Run& run) {
  PrintMsg(run, "Loading Bios API Plug-in... ");
  const machine::FileHandle file = OpenPluginFile(run);
  if (file < 0) return -1;
  machine::FarPtr buffer;
  const uint32_t size = ReadPluginFile(run, file, buffer);
  if (size == 0) return -1;

  RequireRealMode(run);
  EnterFlatMode(run);
  const uint32_t image = run.WorkArea5M;
  for (uint32_t i = 0; i < size; ++i) PhysWriteByte(run, image + i, run.M.FarRead8(buffer.Plus(i)));
  if (!CheckPluginImage(run, image, size)) return -1;
  if (!InstallPlugin(run, buffer, size - kHeaderSize, image + kHeaderSize)) return -1;
  return 1;
}
