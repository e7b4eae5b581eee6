#include "archive/cmos_update.h"

#include "core/console.h"
#include "core/run.h"
#include "machine/ports.h"

namespace {

constexpr uint8_t kIndexNmiOff = 0x80;
constexpr uint8_t kFirstConfigIndex = 0x10;
constexpr uint8_t kLastConfigIndex = 0x2F;  // the standard checksum included

void CmosWrite(Run& run, uint8_t index, uint8_t value) {
  run.M.Out8(port::kCmosIndex, index | kIndexNmiOff);
  run.M.Out8(port::kCmosData, value);
}

}  // namespace

void UpdateCmos(Run& run) {
  if (run.CmosInvalidateRequest == kCmosInvalidate) {
    for (uint8_t i = kFirstConfigIndex; i <= kLastConfigIndex; ++i) CmosWrite(run, i, 0xFF);
    PrintMsg(run, "CMOS configuration invalidated.\n");
    return;
  }
  PrintMsg(run, "WARNING: The CMOS configuration update is not available in this version.\n");
}
