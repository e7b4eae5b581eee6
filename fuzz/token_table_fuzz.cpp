// The token CRC over an arbitrary update image in WorkArea5M: the search and
// the table end with the image, and at most the two CRC bytes are written,
// both inside the CMOS.
#include <cstdint>
#include <vector>

#include "archive/cmos_update.h"
#include "config_rig.h"
#include "formats/update_file.h"
#include "vpc/ending.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ConfigRig rig;
  Run& run = rig.run();
  for (size_t i = 0; i < size; ++i)
    PhysWriteByte(run, run.WorkArea5M + static_cast<uint32_t>(i), data[i]);
  // A table that runs on past the image must not find its end here.
  const char tail[] = "$TV";
  for (uint32_t i = 0; i < 3; ++i) {
    PhysWriteByte(run, run.WorkArea5M + static_cast<uint32_t>(size) + i,
                  static_cast<uint8_t>(tail[i]));
  }
  run.ImageSize = static_cast<uint32_t>(size);
  run.ConfigHeader[hdr::ImageKind] = 0x01;  // checksums wanted
  const std::vector<uint8_t> before = rig.board().cmos;
  try {
    TokenCmosChecksum(run);
  } catch (const vpc::EndingSignal&) {
    __builtin_trap();
  }
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) changed += rig.board().cmos[i] != before[i] ? 1 : 0;
  if (changed > 2 || rig.board().cmos.size() != before.size()) __builtin_trap();
  return 0;
}
