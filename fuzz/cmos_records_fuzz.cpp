// Writing an arbitrary CMOS configuration image into the CMOS: a flags byte
// (bit 0: invalidate instead, bit 1: a BIOS release beginning with "6"), then
// the 112-byte header and the 128 records. UpdateCmos always returns, and
// every CMOS byte is as its record makes it, the checksum bytes aside.
#include <cstdint>
#include <vector>

#include "archive/cmos_update.h"
#include "config_rig.h"
#include "formats/update_file.h"
#include "update/cmos_loss.h"
#include "vpc/ending.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kImageSize = 625;
  const uint8_t flags = size > 0 ? data[0] : 0;
  uint8_t image[kImageSize] = {};
  for (size_t i = 1; i < size && i <= kImageSize; ++i) image[i - 1] = data[i];

  fuzz::ConfigRig rig;
  Run& run = rig.run();
  for (uint32_t i = 0; i < kImageSize; ++i) PhysWriteByte(run, run.WorkArea9M + i, image[i]);
  for (uint32_t i = 0; i < kHeaderSize; ++i) run.ConfigHeader[i] = image[i];
  run.CmosInvalidateRequest = (flags & 1) != 0 ? kCmosInvalidate : 0;
  if ((flags & 2) != 0) run.UpdateHeader[hdr::IdText] = '6';
  run.ImageSize = 0;  // no update image: the token table is the other target's
  const std::vector<uint8_t> before = rig.board().cmos;
  try {
    UpdateCmos(run);
  } catch (const vpc::EndingSignal&) {
    __builtin_trap();  // it writes what the image holds and never ends the run
  }

  std::vector<uint8_t> want = before;
  const std::vector<uint8_t>& cmos = rig.board().cmos;
  if ((flags & 1) != 0) {
    for (size_t i = 0x10; i <= 0x2F; ++i) want[i] = 0xFF;
    if (cmos != want) __builtin_trap();
    return 0;
  }
  for (size_t i = 0; i < 128; ++i) {
    const uint8_t* entry = image + kHeaderSize + 4 * i;
    if (entry[0] == 0xFF || (entry[2] == 0xFF && entry[3] == 0)) continue;
    want[i] = static_cast<uint8_t>((want[i] & entry[2]) | entry[3]);
  }
  const bool sums = (image[hdr::ImageKind] & 0x0F) != 0;
  for (size_t i = 0; i < 128; ++i) {
    const bool sum_byte = i == 0x2E || i == 0x2F || i == 0x7D || i == 0x7E;
    if (!(sums && sum_byte) && cmos[i] != want[i]) __builtin_trap();
  }
  return 0;
}
