#include "archive/cmos.h"

#include "bapi/nvram.h"
#include "core/console.h"
#include "core/format.h"
#include "core/options.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "machine/ports.h"
#include "support/bytes.h"
#include "support/text.h"
#include "update/identity.h"

namespace {

constexpr uint32_t kRecordCount = 128;
constexpr uint32_t kEntrySize = 4;
constexpr uint32_t kRecordBytes = kEntrySize * kRecordCount;
// The clock and status registers below this index are not saved.
constexpr uint8_t kFirstSavedIndex = 0x10;
constexpr char kArchiveMark[] = " RSc-Arc";  // characters 8-15 of "00000000 RSc-Arc"
constexpr uint8_t kRestartControl = 0x11;
// The standard checksum range, recorded for the reader of the file.
constexpr uint16_t kStdRangeFirst = 0x10;
constexpr uint16_t kStdRangeLast = 0x2D;
// Header values of every CMOS archive that no reader of the file looks at.
constexpr uint32_t kReserved4C = 0x68;
constexpr uint32_t kReserved54 = 0x270;
constexpr uint32_t kReserved6C = 0x200;

// An interrupt between selecting the index and reading the data port could
// select another byte.
uint8_t CmosReadQuiet(Run& run, uint8_t index) {
  run.M.Cli();
  run.M.Out8(port::kCmosIndex, index);
  const uint8_t value = run.M.In8(port::kCmosData);
  run.M.Sti();
  return value;
}

// ConfigHeader as the archive's header; its DateStamp is already written.
void FillArchiveHeader(Run& run) {
  uint8_t* h = run.ConfigHeader;
  for (uint32_t i = 0; i < kHeaderSize; ++i) {
    if (i < hdr::DateStamp || i >= hdr::DateStamp + 16) h[i] = 0;
  }
  h[hdr::FileType] = kFileTypeOrdinary;
  StoreLe32(h + hdr::FileSize, kCmosFileSize);
  char release[9];
  Format(release, sizeof release, "%08X", run.BiosRelease);
  CopyBytes(h + hdr::IdText, release, 8);
  CopyBytes(h + hdr::IdText + 8, kArchiveMark, 8);
  h[hdr::OmfUpdateArea] = kAreaCmos;
  StoreLe16(h + hdr::RangeStart, kStdRangeFirst);
  StoreLe16(h + hdr::RangeEnd, kStdRangeLast);
  h[hdr::RestartControl] = kRestartControl;
  // The BIOS kind of the release, ImageType 0: the file is restored as it is.
  h[hdr::ImageKind] = static_cast<uint8_t>(((run.BiosRelease >> 8) & 0x07) << 4);
  StoreLe32(h + hdr::SystemId, run.BoardSystemId);
  StoreLe32(h + 0x4C, kReserved4C);
  StoreLe32(h + 0x54, kReserved54);
  StoreLe32(h + 0x6C, kReserved6C);
}

// A file that cannot be written completely is reported and removed, so
// that no half archive is ever taken for a configuration.
[[noreturn]] void WriteFailure(Run& run, machine::FileHandle file, const char* name) {
  ReportFileError(run, name);
  run.M.DosClose(file);
  run.M.DosDelete(name);
  ExitRun(run, 1);
}

void WriteAll(Run& run, machine::FileHandle file, const char* name, const uint8_t* data,
              uint16_t count) {
  if (run.M.DosWrite(file, data, count) != count) WriteFailure(run, file, name);
}

}  // namespace

void ArchiveCmos(Run& run) {
  MakeDefaultFileName(run, run.GeneratedName);
  run.UpdateFileName = run.GeneratedName;
  const char* name = run.UpdateFileName;
  FormatTimeStamp(run, reinterpret_cast<char*>(run.ConfigHeader + hdr::DateStamp));
  if (!Has(run.OptionFlags, opt::Std) && ArchiveNvram(run) == 0) return;

  FillArchiveHeader(run);
  const machine::FileHandle file = run.M.DosOpen(name, machine::OpenMode::kCreate);
  if (file < 0) {
    ReportFileError(run, name);
    ExitRun(run, 1);
  }
  WriteAll(run, file, name, run.ConfigHeader, kHeaderSize);
  uint8_t sum = ByteSum(run.ConfigHeader, kHeaderSize);

  uint8_t records[kRecordBytes + 1];
  FillBytes(records, 0xFF, kRecordBytes);
  for (uint8_t i = kFirstSavedIndex; i < kRecordCount; ++i) {
    uint8_t* entry = records + size_t{kEntrySize} * i;
    entry[0] = i;
    entry[1] = 0;
    entry[2] = 0;  // mask 0: the value replaces the byte
    entry[3] = CmosReadQuiet(run, i);
  }
  sum = ByteSum(records, kRecordBytes, sum);
  records[kRecordBytes] = SumComplement(sum);
  WriteAll(run, file, name, records, kRecordBytes + 1);

  if (run.M.DosClose(file) < 0) WriteFailure(run, file, name);
  PrintMsg(run, "%s has been written.\n", name);
}
