#include "flash/read_back.h"

#include "bapi/api.h"
#include "core/console.h"
#include "core/format.h"
#include "core/run.h"
#include "formats/update_file.h"

namespace {

// The first offset at or after `from` where the bytes at `a` and `b` differ,
// or `end`; dwords first, as this walks the whole flash.
uint32_t FirstDifference(Run& run, PhysAddr a, PhysAddr b, uint32_t from, uint32_t end) {
  while (end - from >= 4 && PhysReadDword(run, a + from) == PhysReadDword(run, b + from)) from += 4;
  while (from < end && PhysReadByte(run, a + from) == PhysReadByte(run, b + from)) ++from;
  return from;
}

// The first flash offset below `limit` that lies in one of `sectors`, or
// `limit`: the API tells the layout only as the sectors of a range.
uint32_t FirstOffsetIn(Run& run, uint16_t sectors, uint32_t limit) {
  uint32_t lo = 0;
  uint32_t hi = limit;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if ((GetSectorMask(run, 0, mid + 1) & sectors) != 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// `bit` names one sector; 0 when the API cannot say which.
[[noreturn]] void ReportFailure(Run& run, uint16_t bit, const char* status) {
  uint32_t n = 0;
  while ((bit >> n) > 1) ++n;
  PrintMsg(run, bit == 0 ? "Verifying PROM" : "Verifying Sector %02d", n);
  ConsoleWrite(run, status, 3);
  ConsoleWrite(run, "\n", 0);
  ConsoleWrite(run, "\nERROR: writing PROM. Terminate program!\n", 0);
  ExitRun(run, 1);
}

// The content length of the image at `a`, at most `limit`.
uint32_t ContentLength(Run& run, PhysAddr a, uint32_t limit) {
  uint32_t size = PhysReadDword(run, a + hdr::FileSize);
  if (size > limit) size = limit;
  return size < kImageOverhead ? 0 : size - kImageOverhead;
}

}  // namespace

void CheckProgrammedSectors(Run& run, PhysAddr image) {
  constexpr const char* kDiffers = " ? Fail - Read back differs ";
  const uint16_t mask = PhysReadWord(run, image + hdr::SectorMask);
  if (mask == 0) return;

  // Above every area a job still needs once it programs; the job's limit
  // (phys_memory.h) keeps the whole flash within the span from there.
  const PhysAddr back = run.WorkArea12M;
  const uint32_t size = run.ImageSize;
  BeginApiRequest(run, kTagReadFlash, 0);
  WriteApiDescriptor(run, run.WorkArea4M, 0x10, back, size);
  if (BiosApiService(run) != 0) ReportFailure(run, 0, " ? Fail - Read back ");
  const uint32_t flash = ContentLength(run, back, size);

  // A range image holds bytes of the one sector its mask names; without the
  // sector mask service that sector cannot be found, and nothing is compared.
  const bool range = (PhysReadByte(run, image + hdr::OmfUpdateArea) & kAreaRange) != 0;
  uint32_t at = 0;
  if (range) at = FirstOffsetIn(run, mask, flash) + PhysReadWord(run, image + hdr::RangeStart);
  if (at >= flash) return;
  uint32_t end = ContentLength(run, image, size);
  if (end > flash - at) end = flash - at;

  // Sectors outside the mask may hold other bytes than the image.
  const PhysAddr a = image + hdr::Content;
  const PhysAddr b = back + hdr::Content + at;
  for (uint32_t o = FirstDifference(run, a, b, 0, end); o < end;) {
    const uint16_t bit = range ? mask : GetSectorMask(run, o, 1);
    if ((bit & mask) != 0) ReportFailure(run, bit, kDiffers);
    // Without the sector mask service only an image that programs every
    // sector can tell.
    if (bit == 0) {
      if ((PhysReadWord(run, back + hdr::SectorMask) & ~mask) == 0) ReportFailure(run, 0, kDiffers);
      return;
    }
    const uint32_t next = FirstOffsetIn(run, static_cast<uint16_t>(~((bit << 1) - 1)), end);
    o = FirstDifference(run, a, b, next, end);
  }
}
