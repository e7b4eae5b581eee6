// Any AMD patch area in the flash (the input follows the area's tags, its
// header made to sum to zero), listed for /INFO and updated from a file
// with a newer patch: the block's table walk ends, and the update writes
// nothing outside the area.
#include <cstdint>

#include "lib/microcode.h"
#include "microcode/amd_area.h"
#include "microcode_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vpc::BoardConfig config = fuzz::SmallBoard(true);
  fuzz::Bytes area = fuzz::TaggedArea(kAmdAreaName, data, size);
  if (area.size() >= patcharea::kHeaderSize) {
    area[patcharea::Checksum] = 0;
    area[patcharea::Checksum] = SumComplement(ByteSum(area.data(), patcharea::kHeaderSize));
  }
  const omf::AmdBlock block{kAmdFamilyK8, 0xFFFFFFFF, {{0x004A, 0x4A00}}, 0};
  const std::vector<fuzz::Bytes> patches = {omf::BuildAmdPatch({0x7FFF7FFF, 1, 0x4A00})};
  fuzz::MicrocodeRig rig(config, area,
                         {{"AMDCPUP.K8", omf::BuildAmdFamilyFile(block, patches)},
                          {"AMDCPUP.ALL", omf::BuildAmdAllPlain(patches)}});
  const fuzz::Bytes before = rig.pc().api().chip().content();
  rig.Job([](Run& run) {
    ListAmdPatches(run);
    UpdateAmdPatchArea(run);
  });
  // Header, a block of up to 0xFFFF bytes and up to 0xFFFF bytes of slots.
  fuzz::SameOutside(before, rig.pc().api().chip().content(), fuzz::kAreaOffset,
                    fuzz::kAreaOffset + patcharea::kHeaderSize + 2 * 0xFFFF);
  return 0;
}
