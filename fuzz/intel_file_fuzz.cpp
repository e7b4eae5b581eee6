// Any "P6_INTEL.*" file against a patch area like the default board's
// (format 1 or 2, by the input's first byte): the walks over the file end,
// and nothing outside the area changes in the flash or past the file's work
// area.
#include <cstdint>

#include "microcode/intel_area.h"
#include "microcode_rig.h"
#include "vpc/default_microcode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const vpc::BoardConfig config = fuzz::SmallBoard(false);
  fuzz::Bytes area = vpc::DefaultIntelPatchArea(config);
  area[patcharea::Format] = (data[0] & 1) != 0 ? kFreeFormat : kSlotFormat;
  fuzz::MicrocodeRig rig(config, area, {{"P6_INTEL.BIN", fuzz::Bytes(data + 1, data + size)}});
  const fuzz::Bytes before = rig.pc().api().chip().content();
  rig.Job([&](Run& run) {
    PhysWriteByte(run, run.WorkArea14M, 0xA5);
    UpdateIntelPatchArea(run);
    // A programmed flash is read back there, so only a run that programmed
    // nothing must leave the byte past the file's area as it was.
    const bool programmed = rig.pc().api().chip().content() != before;
    if (!programmed && PhysReadByte(run, run.WorkArea14M) != 0xA5) __builtin_trap();
  });
  fuzz::SameOutside(before, rig.pc().api().chip().content(), fuzz::kAreaOffset,
                    fuzz::kAreaOffset + area.size());
  return 0;
}
