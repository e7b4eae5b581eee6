// The module chain of an arbitrary installed image: the table, the search
// by class with its fallback and the search by list entry. However the links
// point, every walk ends; a sectored module or a bad MAS version ends the
// run through the machine; nothing but the run's own buffers is written.
//
// Input: class letter, SubClass, two bytes of list entry filter, then the
// image from its header on (FileSize is taken as the image's length).
#include <cstdint>
#include <vector>

#include "core/options.h"
#include "formats/update_file.h"
#include "fuzz_rig.h"
#include "modules/module_chain.h"
#include "modules/preservation.h"
#include "platform/phys_memory.h"
#include "support/bytes.h"
#include "vpc/ending.h"

namespace {

constexpr size_t kSelectors = 4;
// Bytes behind the image that a search or a MasBlock check may look at.
constexpr uint32_t kTail = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSelectors) return 0;
  fuzz::Rig rig(fuzz::DefaultBoard());
  Run& run = rig.run();
  run.OptionFlags = opt::Info;
  PlaceWorkAreas(run);
  EnterFlatMode(run);
  const uint8_t class_letter = data[0];
  const uint8_t sub_class = data[1];
  const uint16_t filter = static_cast<uint16_t>(data[2] | data[3] << 8);
  const uint8_t* image = data + kSelectors;
  uint32_t length = static_cast<uint32_t>(size - kSelectors);
  if (length > kWorkAreaCapacity) length = kWorkAreaCapacity;

  std::vector<uint8_t> placed(image, image + length);
  if (length >= hdr::FileSize + 4) StoreLe32(&placed[hdr::FileSize], length);
  placed.resize(length + kTail, 0);
  const uint32_t at = run.WorkArea7M;
  for (uint32_t i = 0; i < placed.size(); ++i) PhysWriteByte(run, at + i, placed[i]);
  run.ImageSize = length;

  try {
    ShowInstalledModules(run);
    FindInstalledModule(run, class_letter, sub_class);
    uint8_t block[kBcpsysSize];
    if (FindBcpsysBlock(run, at, block) == 1) {
      const uint16_t identity = (class_letter & 1) != 0 ? 0x5200 : 0x4C00;
      FindModuleById(run, identity, filter, at, block, run.Modules.SlotHeader);
    }
  } catch (const vpc::EndingSignal& ending) {
    if (ending.ending.kind == vpc::EndingKind::kFault) __builtin_trap();
  }
  // The walks only read the image.
  for (uint32_t i = 0; i < placed.size(); ++i) {
    if (PhysReadByte(run, at + i) != placed[i]) __builtin_trap();
  }
  return 0;
}
