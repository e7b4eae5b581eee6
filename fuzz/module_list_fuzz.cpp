// An arbitrary module list for the preservation of modules from a fixed
// installed image into a fixed update image: the list's refusals end the
// run through the machine, every entry is looked for in both chains, and
// the copies stay inside the update image.
//
// Input: the list file as it lies on the disk; an odd last byte adds /NOMOD.
#include <cstdint>
#include <vector>

#include "core/options.h"
#include "formats/update_file.h"
#include "fuzz_rig.h"
#include "lib/flash_layout.h"
#include "lib/omf.h"
#include "modules/preservation.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "update/identity.h"
#include "update/loader.h"
#include "vpc/ending.h"

namespace {

using nlohmann::json;

// A 16 KB BIOS in four segments: the installed one and an update with the
// same slots, each with modules of its own.
omf::Bytes Image(const char* version, int data_divisor) {
  json modules = json::array();
  const struct {
    uint32_t offset;
    const char* cls;
    int sub, device, room;
    bool mas;
  } slots[] = {{0x3000, "R", 5, 0x71, 0x800, true},
               {0x2000, "L", 3, 0x20, 0x400, true},
               {0x1000, "R", 1, 0x00, 0x600, false},
               {0x0800, "L", 0, 0x10, 0x100, false}};
  for (const auto& s : slots) {
    json m = {{"offset", s.offset},           {"class", s.cls},     {"sub_class", s.sub},
              {"device_id", s.device},        {"version", version}, {"max_length", s.room},
              {"data", s.room / data_divisor}};
    if (s.mas) m["mas"] = {{"flags", s.sub == 3 ? 1 : 0}, {"data", s.sub}};
    modules.push_back(m);
  }
  const json layout = {{"size", 0x4000},
                       {"areas", json::array({{{"kind", "module_chain"},
                                               {"bcpsys", {{"offset", 0x3C00}, {"segment_kb", 4}}},
                                               {"modules", modules}}})}};
  omf::Header h;
  return omf::MakeFile(h, omf::BuildFlash(layout));
}

void Place(Run& run, uint32_t at, const omf::Bytes& bytes) {
  for (uint32_t i = 0; i < bytes.size(); ++i) PhysWriteByte(run, at + i, bytes[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const omf::Bytes installed = Image("1.0", 2);
  static const omf::Bytes update = Image("2.0", 1);
  fuzz::Rig rig(fuzz::DefaultBoard());
  Run& run = rig.run();
  QueryBoard(run);
  run.OptionFlags =
      opt::FileNamed | opt::Y | (size != 0 && (data[size - 1] & 1) != 0 ? opt::NoMod : 0);
  PlaceWorkAreas(run);
  EnterFlatMode(run);
  run.ImageSize = static_cast<uint32_t>(installed.size());
  Place(run, run.WorkArea7M, installed);
  Place(run, run.WorkArea5M, update);
  const uint32_t guard = run.WorkArea5M + static_cast<uint32_t>(update.size());
  PhysWriteByte(run, guard, 0xA5);
  PhysWriteByte(run, run.WorkArea5M - 1, 0xA5);
  // The board's default name, with "M" first.
  char name[14];
  MakeDefaultFileName(run, name);
  name[0] = 'M';
  rig.Write(name, data, size);

  try {
    PreserveModules(run);
  } catch (const vpc::EndingSignal& ending) {
    if (ending.ending.kind == vpc::EndingKind::kFault) __builtin_trap();
  }
  if (PhysReadByte(run, guard) != 0xA5 || PhysReadByte(run, run.WorkArea5M - 1) != 0xA5)
    __builtin_trap();
  for (uint32_t i = 0; i < installed.size(); ++i) {
    if (PhysReadByte(run, run.WorkArea7M + i) != installed[i]) __builtin_trap();
  }
  return 0;
}
