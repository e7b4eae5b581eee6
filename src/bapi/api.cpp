#include "bapi/api.h"

#include "core/console.h"
#include "core/run.h"

namespace {

// Texts for the error word of a failed NVRAM request.
constexpr const char* kNvramErrorText[] = {
    nullptr,
    "\nNvram ENUM not found.",
    "\nNvram Token not found.",
    "\nIllegal Nvram Token.",
    "\nMedia number not available.",
    "\nPhysical buffer to small.",
    "\nIncorrect OMF file Header.",
    "\nIncomplete NV-Data Structure.",
};
constexpr const char* kUnspecifiedError = "\nUNSPECIFIED ERROR.";

// Status byte and error word of the last request: all zero means success.
bool RequestSucceeded(Run& run) {
  const uint32_t c = run.WorkArea2M;
  return PhysReadByte(run, c + ctl::Status) == 0 && PhysReadByte(run, c + ctl::Error) == 0 &&
         PhysReadByte(run, c + ctl::Error + 1) == 0;
}

}  // namespace

// Fills bytes 0 to 9 only. Status and error keep their old values, so a caller that needs them
// preset writes them after this call.
void BeginApiRequest(Run& run, uint32_t tag, uint32_t param) {
  const uint32_t c = run.WorkArea2M;
  PhysWriteWord(run, c + ctl::Word0, kRequestWord);
  PhysWriteDword(run, c + ctl::Tag, tag);
  PhysWriteDword(run, c + ctl::Param, param);
}

void WriteApiDescriptor(Run& run, PhysAddr block, uint16_t length, PhysAddr buffer,
                        uint32_t count) {
  PhysWriteWord(run, block + 0x0, length);
  PhysWriteWord(run, block + 0x2, 0);
  PhysWriteDword(run, block + 0x4, buffer);
  PhysWriteDword(run, block + 0x8, count);
  PhysWriteDword(run, block + 0xC, 0);
}

void CallApi(Run& run) {
  run.M.FarCall(run.Api.ApiEntry, run.WorkArea3M, run.WorkArea4M, run.WorkArea2M);
}

uint8_t BiosApiService(Run& run) {
  CallApi(run);
  const uint32_t c = run.WorkArea2M;
  const uint8_t status = PhysReadByte(run, c + ctl::Status);
  // A failed query about NVRAM prints nothing here, because its tag is kTagQuery and the NVRAM tag
  // is only its parameter.
  if (status != 0 && PhysReadDword(run, c + ctl::Tag) == kTagNvram) {
    const uint16_t code = PhysReadWord(run, c + ctl::Error);
    if (code != 0) {
      // Code 7 picks the last text, 8 and above the unspecified one; the null entry 0 is excluded
      // by the test above.
      const char* text = code < sizeof kNvramErrorText / sizeof kNvramErrorText[0]
                             ? kNvramErrorText[code]
                             : kUnspecifiedError;
      PrintMsg(run, "%s", text);
    }
  }
  return status;
}

uint8_t QueryService(Run& run, uint32_t tag) {
  BeginApiRequest(run, kTagQuery, tag);
  return BiosApiService(run);
}

uint32_t QueryServiceSize(Run& run, uint32_t tag) {
  BeginApiRequest(run, kTagQuery, tag);
  // The status is not looked at, so an API that does not know the service
  // must not leave the size of an earlier answer behind.
  PhysWriteDword(run, run.WorkArea4M + 2, 0);
  BiosApiService(run);
  return PhysReadDword(run, run.WorkArea4M + 2);
}

void RequireImageFits(Run& run, uint32_t largest) {
  if (run.ImageSize <= largest) return;
  PrintMsg(run, "ERROR: - Flash memory of %u KB too large: this job holds %u KB at most.\n",
           (run.ImageSize - kImageOverhead) >> 10, (largest - kImageOverhead) >> 10);
  ExitRun(run, 1);
}

void ReadInstalledBios(Run& run, uint32_t largest) {
  RequireImageFits(run, largest);
  BeginApiRequest(run, kTagReadFlash, 0);
  WriteApiDescriptor(run, run.WorkArea4M, 0x10, run.WorkArea7M, run.ImageSize);
  BiosApiService(run);
  if (!RequestSucceeded(run)) {
    PrintMsg(run, "%s", "\nError: cannot create archive file, FLASH protected.\n");
    ExitRun(run, 1);
  }
}

void ProgramFirst(Run& run, uint16_t first, uint16_t then) {
  for (uint32_t n = 0; n < 16; ++n) {
    if (((then >> n) & 1) != 0) run.SectorsBefore[n] |= static_cast<uint16_t>(first & ~(1u << n));
  }
}

uint16_t GetSectorMask(Run& run, uint32_t offset, uint32_t length) {
  // This query uses the same control block, so the real request can only be built after it.
  if (QueryService(run, kTagSectorMask) != 0) return 0;
  const uint32_t c = run.WorkArea2M;
  const uint32_t in = run.WorkArea3M;
  BeginApiRequest(run, kTagSectorMask, 0);
  // Clears bytes 0xA to 0xF, so that RequestSucceeded cannot see an earlier request's error.
  for (uint32_t i = ctl::Status; i < 0x10; ++i) PhysWriteByte(run, c + i, 0);
  // The fields are packed without padding: 2 + 4 + 4 = 10 bytes, the value stored here.
  PhysWriteWord(run, in + 0x0, 0x0A);
  PhysWriteDword(run, in + 0x2, offset);
  PhysWriteDword(run, in + 0x6, length);
  BiosApiService(run);
  if (!RequestSucceeded(run)) return 0;
  return PhysReadWord(run, run.WorkArea4M + 2);
}
