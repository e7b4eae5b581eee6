// Any AMD microcode file (named AMDCPUP.K7, AMDCPUP.K8 or AMDCPUP.ALL by
// the input's first byte, for an area of family K7 or K8 by its second):
// the reads end with the file, nothing past the file's work area is
// written, and the flash changes only inside the area.
#include <cstdint>

#include "lib/microcode.h"
#include "microcode/amd_area.h"
#include "microcode_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* const kNames[] = {"AMDCPUP.K7", "AMDCPUP.K8", "AMDCPUP.ALL"};
  const char* name = kNames[data[0] % 3];
  const uint8_t family = data[1] & 1;
  const vpc::BoardConfig config = fuzz::SmallBoard(true);
  const omf::AmdBlock block{family, 2, {{0x004A, 0x4A00}, {0x0050, 0x5000}}, 0};
  const fuzz::Bytes area =
      omf::BuildAmdArea(block, 3,
                        std::vector<fuzz::Bytes>{omf::BuildAmdPatch({0x00010001, 1, 0x5000}),
                                                 omf::BuildAmdPatch({0x00010001, 2, 0x4A00})});
  fuzz::MicrocodeRig rig(config, area, {{name, fuzz::Bytes(data + 2, data + size)}});
  const fuzz::Bytes before = rig.pc().api().chip().content();
  rig.Job([&](Run& run) {
    PhysWriteByte(run, run.WorkArea14M, 0xA5);
    UpdateAmdPatchArea(run);
    // A programmed flash is read back there, so only a run that programmed
    // nothing must leave the byte past the file's area as it was.
    const bool programmed = rig.pc().api().chip().content() != before;
    if (!programmed && PhysReadByte(run, run.WorkArea14M) != 0xA5) __builtin_trap();
  });
  fuzz::SameOutside(before, rig.pc().api().chip().content(), fuzz::kAreaOffset,
                    fuzz::kAreaOffset + area.size());
  return 0;
}
