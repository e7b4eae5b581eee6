// Any Intel patch area in the flash (the input follows the area's tags:
// size, format and contents), listed for /INFO and rebuilt from a newer
// update and an entry file: the walks over the area end, and the rebuild
// writes nothing outside the area.
#include <cstdint>

#include "lib/microcode.h"
#include "microcode/intel_area.h"
#include "microcode_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vpc::BoardConfig config = fuzz::SmallBoard(false);
  omf::IntelUpdate newer;
  newer.Revision = 0x7FFFFFFF;
  fuzz::MicrocodeRig rig(config, fuzz::TaggedArea(kIntelAreaName, data, size),
                         {{"P6_INTEL.BIN", omf::BuildIntelUpdate(newer)},
                          {"P6_0683.001", omf::BuildP6Entry(0x683, omf::EntryContent(0x683, 64))}});
  const fuzz::Bytes before = rig.pc().api().chip().content();
  rig.Job([](Run& run) {
    ListIntelPatches(run);
    UpdateIntelPatchArea(run);
  });
  // The area reaches at most 16 + 0xFFFF bytes.
  fuzz::SameOutside(before, rig.pc().api().chip().content(), fuzz::kAreaOffset,
                    fuzz::kAreaOffset + patcharea::kHeaderSize + 0xFFFF);
  return 0;
}
