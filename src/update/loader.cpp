#include "update/loader.h"

// Above the loader: the CMOS or NVRAM update that a configuration run ends in.
#include "archive/cmos_update.h"
#include "bapi/api.h"
#include "build_settings.h"
#include "core/console.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/run.h"
#include "formats/update_checks.h"
#include "formats/update_file.h"
#include "platform/phys_memory.h"
#include "support/text.h"
#include "update/cmos_loss.h"
#include "update/file_protection.h"
#include "update/identity.h"
#include "update/packed_reader.h"

namespace {

constexpr uint16_t kRequestSize = 4096;
constexpr uint32_t kRequestsPerPass = 16;

constexpr char kInvalidHeader[] = " Invalid OMF header.\n";

// The light and medium shade of the console's character set: the loading
// progress changes its character every pass of 64 KB.
constexpr char kProgressOdd[] = "\xB0";
constexpr char kProgressEven[] = "\xB1";

// DOS devices answer to a file name anywhere; a name taken from a file must
// not reach one of them.
constexpr const char* kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                        "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

[[noreturn]] void RefuseHeader(Run& run, const char* name, const char* tag) {
  FatalExit(run, kErrorPiece, name, tag, kInvalidHeader, nullptr);
}

[[noreturn]] void RefuseFileSize(Run& run, const char* name) {
  FatalExit(run, kErrorPiece, name, kIncorrectFileSize, nullptr);
}

// The bytes a file may fill at `target`: the largest accepted image, or less
// when another work area begins sooner.
uint32_t AreaCapacity(const Run& run, uint32_t target) {
  const uint32_t areas[] = {run.WorkArea2M,  run.WorkArea3M, run.WorkArea4M,  run.WorkArea5M,
                            run.WorkArea7M,  run.WorkArea9M, run.WorkArea10M, run.WorkArea12M,
                            run.WorkArea13M, run.WorkArea14M};
  uint32_t capacity = kWorkAreaCapacity;
  for (uint32_t area : areas) {
    if (area > target && area - target < capacity) capacity = area - target;
  }
  return capacity;
}

// Characters DOS refuses in a name, and those that would make it a path, a
// pattern or a name with an extension.
bool NameCharacter(char c) {
  const uint8_t u = static_cast<uint8_t>(c);
  if (u < 0x20 || u == 0x7F) return false;
  for (const char* bad = "\"*+,./:;<=>?[\\]|"; *bad != 0; ++bad) {
    if (c == *bad) return false;
  }
  return true;
}

// The companion name comes from header bytes: only a plain base name of the
// current directory may be made of it. Blanks after the first character are
// kept as the header gives them.
bool PlainBaseName(const char* name, uint32_t length) {
  if (length == 0 || length > 8 || name[0] == ' ') return false;
  for (uint32_t i = 0; i < length; ++i) {
    if (!NameCharacter(name[i])) return false;
  }
  uint32_t stem = length;
  while (stem > 1 && name[stem - 1] == ' ') --stem;
  for (const char* device : kDeviceNames) {
    const uint32_t n = static_cast<uint32_t>(StrLen(device));
    if (n != stem) continue;
    bool same = true;
    for (uint32_t i = 0; i < n && same; ++i) same = ToUpper(name[i]) == device[i];
    if (same) return false;
  }
  return true;
}

// The 8 characters of CompanionName, stopping at a zero byte; returns the
// count copied.
uint32_t CopyCompanionName(const uint8_t* header, char* dest) {
  uint32_t n = 0;
  while (n < 8 && header[hdr::CompanionName + n] != 0) {
    dest[n] = static_cast<char>(header[hdr::CompanionName + n]);
    ++n;
  }
  dest[n] = 0;
  return n;
}

// Replaces the three characters after the dot, as long as they fit.
void SetExtension(char* name, uint32_t capacity, const char* extension) {
  const int dot = StrFind(name, ".");
  if (dot < 0 || static_cast<uint32_t>(dot) + 4 >= capacity) return;
  CopyBytes(name + dot + 1, extension, 3);
  name[dot + 4] = 0;
}

// The name in messages about the run's file.
const char* RunFileName(const Run& run) {
  return run.UpdateFileName != nullptr ? run.UpdateFileName : "";
}

// A configuration file that cannot be had: with /Y the run ends, otherwise
// the operator is warned that the CMOS configuration will be lost.
void ConfigFileMissing(Run& run) {
  if (Has(run.OptionFlags, opt::Y)) ExitRun(run, 1);
  WarnCmosLoss(run);
}

machine::FileHandle OpenForReading(Run& run, const char* name) {
  const machine::FileHandle file = run.M.DosOpen(name, machine::OpenMode::kReadOnly);
  if (file < 0) {
    ReportFileError(run, name);
    ExitRun(run, 1);
  }
  ResetPackedReader(run.Packed);
  return file;
}

// What the body's reading left: the bytes placed, their sum, and whether
// the file delivered more than the limit.
struct BodyLoad {
  uint32_t length = 0;
  uint8_t sum = 0;
  bool overflow = false;
  bool same_header = false;  // the file still begins with `header`
};

// Places one request's bytes at `at`; the progress character marks the
// request.
void PlaceRequest(Run& run, PhysAddr at, const uint8_t* bytes, uint32_t n, const char* progress) {
  PhysWriteByte(run, at, bytes[0]);
  PrintMsg(run, progress);
  uint32_t i = 1;
  for (; n - i >= 4; i += 4) PhysWriteDword(run, at + i, LoadLe32(bytes + i));
  for (; i < n; ++i) PhysWriteByte(run, at + i, bytes[i]);
}

// Reads the whole file from its start into `target`, in passes of 16
// requests of 4 KB, each pass with its progress character, until the file
// ends or would pass `limit` bytes.
BodyLoad LoadBody(Run& run, const char* name, machine::FileHandle file, PhysAddr target,
                  uint32_t limit, const uint8_t* header) {
  BodyLoad body;
  uint8_t* buffer = run.LoadBuffer;
  int32_t got = kRequestSize;
  for (uint32_t pass = 1; got == kRequestSize; ++pass) {
    const char* progress = (pass & 1) != 0 ? kProgressOdd : kProgressEven;
    for (uint32_t request = 0; request < kRequestsPerPass && got == kRequestSize; ++request) {
      got = ReadUpdateData(run, name, file, buffer, kRequestSize);
      if (got <= 0) break;
      const uint32_t n = static_cast<uint32_t>(got);
      // Looked at before the length limit: a longer file put in would
      // otherwise take the wrong-length road unseen.
      if (body.length == 0) {
        body.same_header = n >= kHeaderSize && BytesEqual(buffer, header, kHeaderSize);
      }
      if (n > limit - body.length) {
        body.overflow = true;
        return body;
      }
      if (body.length == 0 && buffer[0] == kFileTypeC1) buffer[0] = kFileTypeOrdinary;
      body.sum = ByteSum(buffer, n, body.sum);
      PlaceRequest(run, target + body.length, buffer, n, progress);
      body.length += n;
    }
  }
  return body;
}

}  // namespace

int32_t ReadUpdateData(Run& run, const char* name, machine::FileHandle file, uint8_t* dest,
                       uint16_t count) {
  if (StrContains(name, ".ENC")) return DecryptRead(run, file, dest, count);
  return PackedRead(run, file, dest, count);
}

void ReadUpdateHeader(Run& run, uint8_t* header, const char* name) {
  const machine::FileHandle file = OpenForReading(run, name);
  uint8_t buffer[kHeaderSize];
  const int32_t got = ReadUpdateData(run, name, file, buffer, kHeaderSize);
  run.M.DosClose(file);
  // A short file would leave the previous header's bytes to be validated.
  if (got != static_cast<int32_t>(kHeaderSize)) RefuseHeader(run, name, " - [00]");
  CopyBytes(header, buffer, kHeaderSize);
}

void ValidateUpdateHeader(Run& run, const uint8_t* header, const char* name) {
  const uint16_t faults = UpdateHeaderFaults(header, settings::kBlankMacFill);
  if ((faults & kFaultFileType) != 0) RefuseHeader(run, name, " - [00]");
  if (ComparesSystemId(header) && LoadLe32(header + hdr::SystemId) != run.BoardSystemId) {
    FatalExit(run, kErrorPiece, name, " - File does not match this system.\n", nullptr);
  }
  if ((faults & kFaultsUntagged) != 0) RefuseHeader(run, name, " -");

  if (PreservesModules(header)) run.OptionFlags |= opt::PreserveModulesRequest;

  if ((faults & kFaultRangeArea) != 0) RefuseHeader(run, name, " - [25]");
  if ((faults & kFaultRangeSector) != 0) RefuseHeader(run, name, " - [3B]");
  if ((faults & kFaultRangeOrder) != 0) RefuseHeader(run, name, " - [26]");

  run.MacRequired = MacRequired(header, settings::kBlankMacFill);
}

namespace {

[[noreturn]] void RefuseChangedFile(Run& run, const char* name) {
  FatalExit(run, kErrorPiece, name, " - File changed since it was checked.\n", nullptr);
}

// Loads the file at `target` with every check. A CMOS configuration file
// (`config`) of a length other than 625 bytes, in its FileSize or in the bytes
// the reader delivers, is not refused here: false tells the caller, which
// warns of the CMOS loss, and nothing of it is looked at further. The file is
// read twice, the header and then the whole; each read must give the header
// the run has checked (`checked`, when the run took its road by it before).
bool LoadFile(Run& run, const char* name, uint8_t* header, uint32_t target, bool config,
              const uint8_t* checked) {
  ReadUpdateHeader(run, run.LoadBuffer, name);
  if (checked != nullptr && !BytesEqual(run.LoadBuffer, checked, kHeaderSize)) {
    RefuseChangedFile(run, name);
  }
  CopyBytes(header, run.LoadBuffer, kHeaderSize);
  ValidateUpdateHeader(run, header, name);

  if (run.RecoveryState == 'N' && ComparesRelease(header)) CompareBiosRelease(run);

  const uint16_t faults = UpdateHeaderFaults(header, settings::kBlankMacFill);
  if ((faults & kFaultFileSize) != 0) RefuseFileSize(run, name);
  if ((faults & kFaultRangeLength) != 0) {
    FatalExit(run, kErrorPiece, name, " - [26][28]", kInvalidHeader, kErrorPiece,
              kIncorrectFileSize, nullptr);
  }
  const uint32_t file_size = FileSizeOf(header);
  const bool cmos = config && (header[hdr::OmfUpdateArea] & kAreaCmos) != 0;

  ShowFileInfo(run, name, header);

  // Nothing is written beyond the file's own length or its work area: a
  // file that delivers more is refused before the excess is placed.
  const uint32_t capacity = AreaCapacity(run, target);
  uint32_t limit = file_size < capacity ? file_size : capacity;
  if (cmos) limit = kCmosFileSize;
  const machine::FileHandle file = OpenForReading(run, name);
  const BodyLoad body = LoadBody(run, name, file, target, limit, header);
  run.M.DosClose(file);
  PrintMsg(run, "\n");

  // The file is opened again here, after the questions: one swapped in
  // meanwhile (another diskette) must not pass under the checked header.
  if (!body.same_header) RefuseChangedFile(run, name);

  // A file cut short could otherwise pass with stale bytes behind it when
  // its sum happens to be zero.
  const bool whole = !body.overflow && body.length == file_size;
  if (cmos && (!whole || file_size != kCmosFileSize)) return false;
  if (!whole) RefuseFileSize(run, name);
  if (body.sum != 0) FatalExit(run, kErrorPiece, name, " - Checksum error.\n", nullptr);
  if (run.MacRequired && VerifyImageMac(run, target, header) == 0) {
    RefuseHeader(run, name, " - [MAC]");
  }
  PrintMsg(run, "\n");

  // The tool is named by header bytes: it runs only once the file's sum and
  // MAC vouch for them.
  if (RunsAuxTool(header)) RunAuxTool(run, header);
  return true;
}

}  // namespace

void LoadUpdateFile(Run& run, const char* name, uint8_t* header, uint32_t target,
                    const uint8_t* checked) {
  LoadFile(run, name, header, target, false, checked);
}

uint32_t UpdateImageLength(const Run& run) {
  uint32_t length = run.ImageSize;
  const uint8_t type = ImageTypeOf(run.UpdateHeader);
  const uint32_t file = FileSizeOf(run.UpdateHeader);
  if (type != kImageModule && type != kImageNvDefaults && file < length) length = file;
  const uint32_t area = run.WorkArea7M - run.WorkArea5M;
  return length < area ? length : area;
}

void RunAuxTool(Run& run, const uint8_t* header) {
  char* name = run.AuxToolName;
  uint32_t n = CopyCompanionName(header, name);
  while (n > 1 && name[n - 1] == ' ') name[--n] = 0;
  const bool plain = PlainBaseName(name, n);
  CopyBytes(name + n, ".EXE", 5);
  if (!plain)
    FatalExit(run, kErrorPiece, RunFileName(run), " - File could not be executed.\n", nullptr);

  PrintMsg(run, "Executing file %s:\n", name);
  const int32_t code = run.M.DosExec(name, "");
  if (code < 0)
    FatalExit(run, kErrorPiece, RunFileName(run), " - File could not be executed.\n", nullptr);
  if (code == 0) {
    run.OptionFlags &= ~opt::SkipCompanion;
  } else if (code == 1) {
    run.OptionFlags |= opt::SkipCompanion;
  } else {
    FatalExit(run, kErrorPiece, RunFileName(run), " - No valid returncode.\n", nullptr);
  }
  PrintMsg(run, "\n\n");
}

int LoadConfigFile(Run& run) {
  if (Has(run.OptionFlags, opt::SkipCompanion)) return 0;

  if (!run.ConfigRun) {
    char* name = run.ConfigFileName;
    const uint32_t n = CopyCompanionName(run.UpdateHeader, name);
    // A blank among the first four characters takes the character after it.
    for (uint32_t i = 0; i < 4 && i + 1 <= n; ++i) {
      if (name[i] == ' ') name[i] = name[i + 1];
    }
    const uint32_t length = static_cast<uint32_t>(StrLen(name));
    const bool plain = PlainBaseName(name, length);
    CopyBytes(name + length, ".OMF", 5);
    run.UpdateFileName = name;
    if (!plain) {
      ReportFileError(run, name, 2);  // file not found: the name never reached DOS
      ConfigFileMissing(run);
      return 0;
    }
    if (!run.M.DosExists(name)) {
      SetExtension(name, sizeof run.ConfigFileName, "OCF");
      if (!run.M.DosExists(name)) SetExtension(name, sizeof run.ConfigFileName, "ENC");
    }
  } else if (!run.M.DosExists(run.UpdateFileName) &&
             StrLen(run.UpdateFileName) < sizeof run.ConfigFileName &&
             StrFind(run.UpdateFileName, ".") >= 0) {
    StrCopy(run.ConfigFileName, sizeof run.ConfigFileName, run.UpdateFileName);
    run.UpdateFileName = run.ConfigFileName;
    SetExtension(run.ConfigFileName, sizeof run.ConfigFileName, "OCF");
    if (!run.M.DosExists(run.ConfigFileName)) {
      SetExtension(run.ConfigFileName, sizeof run.ConfigFileName, "ENC");
    }
  }

  const char* name = run.UpdateFileName;
  const machine::FileHandle file = run.M.DosOpen(name, machine::OpenMode::kReadOnly);
  if (file < 0) {
    ReportFileError(run, name);
    ConfigFileMissing(run);
    return 0;
  }
  run.ConfigFile = file;
  // The length that counts is the one the reader delivers: the length on
  // disk of a plain or encrypted file, of a packed one the expanded length.
  // A configuration run has checked the header already; a companion is
  // checked here first.
  const uint8_t* checked = run.ConfigRun ? run.ConfigHeader : nullptr;
  if (!LoadFile(run, name, run.ConfigHeader, run.WorkArea9M, true, checked)) {
    PrintMsg(run, "%s%s%s", kErrorPiece, name, kIncorrectFileSize);
    WarnCmosLoss(run);
    return 0;
  }
  const uint8_t area = run.ConfigHeader[hdr::OmfUpdateArea];
  if ((area & kAreaNvram) != 0 && QueryService(run, kTagNvram) != 0) {
    PrintMsg(run, "\nBAPI NvRam Handling not supported.\n\n");
    WarnCmosLoss(run);
  }
  return 0;
}

void RunConfigUpdate(Run& run) {
  if (Has(run.OptionFlags, opt::CAuto)) {
    MakeDefaultFileName(run, run.GeneratedName);
    run.UpdateFileName = run.GeneratedName;
  }
  if (run.UpdateFileName == nullptr) return;
  ReadUpdateHeader(run, run.ConfigHeader, run.UpdateFileName);
  if (!IsConfigurationFile(run.ConfigHeader)) {
    // /CAUTO asks for nothing but a configuration file; any other file must
    // not end the run as if the configuration had been written.
    if (Has(run.OptionFlags, opt::CAuto)) {
      FatalExit(run, kErrorPiece, RunFileName(run), " - No configuration file. CMOS not updated.\n",
                nullptr);
    }
    return;
  }

  if (Has(run.OptionFlags, opt::CAuto)) CheckConfigRelease(run);
  run.ConfigRun = true;
  run.UpdateHeader[hdr::OmfUpdateArea] = 0;
  run.UpdateHeader[hdr::UpdateOptions] = 0;
  ValidateUpdateHeader(run, run.ConfigHeader, run.UpdateFileName);
  LoadConfigFile(run);
  // The loader read the header again: the release must still be the one.
  if (Has(run.OptionFlags, opt::CAuto)) CheckConfigRelease(run);
  // A configuration that was not written is no success for a batch file.
  ExitRun(run, UpdateConfiguration(run) == 0 ? 0 : 1);
}

void CheckConfigRelease(Run& run) {
  const uint32_t file_release = ReleaseFromIdText(run.ConfigHeader) & ~0xFFu;
  if (file_release != (run.BiosRelease & ~0xFFu)) {
    FatalExit(run, kErrorPiece, RunFileName(run),
              " - File does not match BIOS release. CMOS not updated.\n", nullptr);
  }
}
