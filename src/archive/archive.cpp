#include "archive/archive.h"

#include "core/console.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "platform/phys_memory.h"
#include "support/bytes.h"
#include "support/text.h"

namespace {

constexpr uint32_t kPieceSize = 4096;
constexpr char kArchiveMark[] = " RSd-Arc";  // characters 8-15 of "00000000 RSd-Arc"
constexpr uint32_t kIdTextMark = hdr::IdText + 8;
constexpr uint32_t kCompanionLength = 8;

// The base name of the archive with "C" for its first character: the name of
// the configuration archive that follows it, padded with blanks.
void SetCompanionName(uint8_t* header, const char* archive_name) {
  const char* base = archive_name;
  for (const char* p = archive_name; *p != 0; ++p) {
    if (*p == '\\' || *p == ':') base = p + 1;
  }
  uint32_t i = 0;
  for (; i < kCompanionLength && base[i] != 0 && base[i] != '.'; ++i) {
    header[hdr::CompanionName + i] = static_cast<uint8_t>(base[i]);
  }
  for (; i < kCompanionLength; ++i) header[hdr::CompanionName + i] = ' ';
  header[hdr::CompanionName] = 'C';
}

[[noreturn]] void FileFailure(Run& run, const char* name) {
  ReportFileError(run, name);
  ExitRun(run, 1);
}

void WriteAll(Run& run, machine::FileHandle file, const char* name, const void* data,
              uint32_t count) {
  const int32_t written = run.M.DosWrite(file, data, static_cast<uint16_t>(count));
  if (written < 0 || static_cast<uint32_t>(written) != count) FileFailure(run, name);
}

}  // namespace

void ArchiveBios(Run& run) {
  const char* name = run.UpdateFileName;
  const uint32_t size = PhysReadDword(run, run.WorkArea7M + hdr::FileSize);
  // The installed image lies in WorkArea7M and may reach up to the end of
  // the work areas: nothing else uses them before the archive is written.
  const uint32_t largest = run.WorkBase + kWorkAreasSpan - run.WorkArea7M;
  if (size <= kHeaderSize + 1) FatalExit(run, kErrorPiece, name, kIncorrectFileSize, nullptr);
  if (size > largest) {
    PrintMsg(run, "%s%s - The flash memory (%lu KB) is larger than the work areas hold (%lu KB).\n",
             kErrorPiece, name, (size - kImageOverhead) >> 10, largest >> 10);
    ExitRun(run, 1);
  }

  if (run.M.DosExists(name)) {
    PrintMsg(run, "File(s) already exist. Overwrite");
    AskYesNo(run, kAskEndOnNo);
  }
  const machine::FileHandle file = run.M.DosOpen(name, machine::OpenMode::kCreate);
  if (file < 0) FileFailure(run, name);
  PrintMsg(run, "Creating archive file(s):\n");

  uint8_t buffer[kPieceSize];
  for (uint32_t i = 0; i < kHeaderSize; ++i) buffer[i] = PhysReadByte(run, run.WorkArea7M + i);
  FormatTimeStamp(run, reinterpret_cast<char*>(buffer + hdr::DateStamp));
  CopyBytes(buffer + kIdTextMark, kArchiveMark, 8);
  if (!Has(run.OptionFlags, opt::FileNamed)) {
    SetCompanionName(buffer, name);
    buffer[hdr::UpdateOptions] = 1;
  }
  WriteAll(run, file, name, buffer, kHeaderSize);
  uint8_t sum = ByteSum(buffer, kHeaderSize);

  // Exactly the image's content, whatever its length, so that the archive
  // loads again as an update file.
  const uint32_t end = size - 1;
  for (uint32_t offset = kHeaderSize; offset < end; offset += kPieceSize) {
    PrintMsg(run, ".");
    const uint32_t count = end - offset < kPieceSize ? end - offset : kPieceSize;
    for (uint32_t i = 0; i < count; ++i) buffer[i] = PhysReadByte(run, run.WorkArea7M + offset + i);
    sum = ByteSum(buffer, count, sum);
    WriteAll(run, file, name, buffer, count);
  }
  const uint8_t checksum = SumComplement(sum);
  WriteAll(run, file, name, &checksum, 1);

  if (run.M.DosClose(file) < 0) FileFailure(run, name);
  PrintMsg(run, "\n%s has been written.\n", name);
}
