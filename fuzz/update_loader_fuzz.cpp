// Loading an arbitrary file as an update file: every refusal ends the run
// through the machine; nothing crashes, hangs or writes outside the target
// work area.
#include <cstdint>

#include "fuzz_rig.h"
#include "platform/phys_memory.h"
#include "update/loader.h"
#include "vpc/ending.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Rig rig(fuzz::DefaultBoard());
  Run& run = rig.run();
  fuzz::BringToTheLoader(run);
  rig.Write("FUZZ.OMF", data, size);
  // A guard byte just past the largest image the work area takes.
  const uint32_t guard = run.WorkArea5M + kWorkAreaCapacity;
  PhysWriteByte(run, guard, 0xA5);
  char name[] = "FUZZ.OMF";
  run.UpdateFileName = name;
  try {
    LoadUpdateFile(run, name, run.UpdateHeader, run.WorkArea5M);
  } catch (const vpc::EndingSignal& ending) {
    if (ending.ending.kind == vpc::EndingKind::kFault) __builtin_trap();
  }
  if (PhysReadByte(run, guard) != 0xA5) __builtin_trap();
  return 0;
}
