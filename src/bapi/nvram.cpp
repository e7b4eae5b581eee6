#include "bapi/nvram.h"

#include "bapi/api.h"
#include "core/console.h"
#include "core/messages.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "platform/phys_memory.h"
#include "support/bytes.h"

namespace {

constexpr uint32_t kNvramRead = 1;
constexpr uint32_t kNvramWrite = 2;
constexpr uint32_t kNvramChecksum = 8;
// The word at control block offset 0xA of every NVRAM request.
constexpr uint16_t kNvramAllTokens = 0x00FF;

constexpr uint16_t kReadBlockLength = 0x10;
constexpr uint16_t kWriteBlockLength = 0x0C;
constexpr uint16_t kChecksumBlockLength = 8;
constexpr uint32_t kPieceSize = 5;

constexpr char kReadFailed[] = " BAPI NvRam Read function report error.\n";

void BeginNvramRequest(Run& run, uint32_t function) {
  BeginApiRequest(run, kTagNvram, function);
  PhysWriteWord(run, run.WorkArea2M + ctl::Status, kNvramAllTokens);
}

// A half-written archive would later be taken for a configuration: it is
// removed, and the run ends.
[[noreturn]] void WriteFailure(Run& run, machine::FileHandle file, const char* name) {
  PrintMsg(run, "%s- Disk(ette) write failure.\n", kErrorPiece);
  run.M.DosClose(file);
  run.M.DosDelete(name);
  ExitRun(run, 1);
}

// Writes `count` image bytes from `at` and returns `sum` with theirs added.
uint8_t WriteImageBytes(Run& run, machine::FileHandle file, const char* name, PhysAddr at,
                        uint32_t count, uint8_t sum) {
  uint8_t bytes[kHeaderSize];
  for (uint32_t i = 0; i < count; ++i) bytes[i] = PhysReadByte(run, at + i);
  if (run.M.DosWrite(file, bytes, static_cast<uint16_t>(count)) != static_cast<int32_t>(count)) {
    WriteFailure(run, file, name);
  }
  return ByteSum(bytes, count, sum);
}

}  // namespace

int UpdateNvram(Run& run) {
  PrintMsg(run, "\nUpdating NVRAM ...\n");
  if (QueryService(run, kTagNvram) != 0) return 1;
  const PhysAddr image = run.WorkArea9M;
  const uint8_t area = PhysReadByte(run, image + hdr::OmfUpdateArea);
  if (area != kAreaNvram) {
    PrintMsg(run, "\nNo Bapi NvRam File OmfUpdateArea = %x.\n", area);
    for (uint32_t i = 0x20; i <= 0x29; ++i) {
      PrintMsg(run, "%2x=%2x, ", i, PhysReadByte(run, image + i));
    }
    return 1;
  }

  WriteApiDescriptor(run, run.WorkArea3M, kWriteBlockLength, image,
                     PhysReadDword(run, image + hdr::FileSize));
  BeginNvramRequest(run, kNvramWrite);
  if (BiosApiService(run) != 0) {
    PrintMsg(run, " BAPI NvRam write function report error.\n");
    return -1;
  }
  BeginNvramRequest(run, kNvramChecksum);
  PhysWriteWord(run, run.WorkArea4M, kChecksumBlockLength);
  if (BiosApiService(run) != 0) {
    PrintMsg(run, "\nBAPI NvRam checksum function report error.");
    return -1;
  }
  PrintMsg(run, "\nNVRAM configuration updated.\n");
  return 0;
}

int ArchiveNvram(Run& run) {
  const PhysAddr out = run.WorkArea4M;
  BeginApiRequest(run, kTagQuery, kTagNvram);
  PhysWriteDword(run, run.WorkArea2M + ctl::Status, 0);
  if (BiosApiService(run) != 0) return 1;

  // The API fills no more than the work area holds: a larger NVRAM is
  // refused by the API as too large for the buffer.
  const uint32_t size = PhysReadDword(run, out + 2);
  const uint32_t count = size < kConfigAreaCapacity ? size : kConfigAreaCapacity;
  PhysWriteDword(run, out + 0x0, kReadBlockLength);
  PhysWriteDword(run, out + 0x4, run.WorkArea9M);
  PhysWriteDword(run, out + 0x8, count);
  PhysWriteDword(run, out + 0x14, 0);
  BeginNvramRequest(run, kNvramRead);
  // A board with NVRAM has its configuration there: a CMOS archive in its
  // place would only replace an archive the operator made.
  if (BiosApiService(run) != 0) {
    PrintMsg(run, "%s", kReadFailed);
    ExitRun(run, 1);
  }
  if (WriteNvramFile(run, count) != 0) ExitRun(run, 1);
  return 0;
}

int WriteNvramFile(Run& run, uint32_t delivered) {
  const PhysAddr image = run.WorkArea9M;
  const uint32_t size = PhysReadDword(run, image + hdr::FileSize);
  if (size < kImageOverhead || size > delivered) {
    PrintMsg(run, "%s", kReadFailed);
    return 1;
  }
  const char* name = run.UpdateFileName;
  const machine::FileHandle file = run.M.DosOpen(name, machine::OpenMode::kCreate);
  if (file < 0) {
    PrintMsg(run, "\nOpen failed on file %s!\n", name);
    ExitRun(run, 1);
  }
  for (uint32_t i = 0; i < 16; ++i) {
    PhysWriteByte(run, image + hdr::DateStamp + i, run.ConfigHeader[hdr::DateStamp + i]);
  }

  uint8_t sum = WriteImageBytes(run, file, name, image, kHeaderSize, 0);
  // Exactly the content, the last piece shorter when its length is not a
  // multiple of five, so that the archive's sum holds and it loads again.
  const uint32_t content = size - kImageOverhead;
  for (uint32_t o = 0; o < content; o += kPieceSize) {
    const uint32_t n = content - o < kPieceSize ? content - o : kPieceSize;
    sum = WriteImageBytes(run, file, name, image + kHeaderSize + o, n, sum);
  }
  const uint8_t checksum = SumComplement(sum);
  if (run.M.DosWrite(file, &checksum, 1) != 1) WriteFailure(run, file, name);

  if (run.M.DosClose(file) < 0) WriteFailure(run, file, name);
  PrintMsg(run, "\n%s has been written.\n", name);
  return 0;
}
