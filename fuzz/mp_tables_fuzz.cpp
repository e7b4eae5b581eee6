// The MP tables as any BIOS might hold them: the input stands in segment
// F000 at 0xFB000 (its floating pointer may name any address, where the
// input's second half lies); the processor list never outgrows its 16
// entries, and the walk ends.
#include <cstdint>

#include "microcode/processor_table.h"
#include "microcode_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vpc::BoardConfig config = fuzz::SmallBoard(false);
  config.mp_processors = std::nullopt;
  fuzz::MicrocodeRig rig(config, {}, {});
  const size_t half = std::min<size_t>(size / 2, 0x4000);
  rig.pc().memory().WriteBlock(0xFB000, data, half);
  rig.pc().memory().WriteBlock(0x200000, data + half, std::min<size_t>(size - half, 0x10000));
  rig.Job([](Run& run) {
    ReadProcessorTable(run);
    for (uint16_t v : run.Mc.SteppingList) {
      if (v != 0) __builtin_trap();
    }
  });
  return 0;
}
