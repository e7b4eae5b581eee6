// omftool's verify and the utility's loader on arbitrary files: the same
// verdict, whatever the bytes. The checks verify leaves to notes (the
// auxiliary tool in the current folder) are not part of the comparison, nor
// is a plug-in, which its own loader reads. A configuration file is loaded
// as the configuration run loads it: a CMOS file of the wrong length is
// taken in by neither, though the utility only warns of the CMOS loss. A
// module file that verify refuses is refused by the module update too.
#include <cstdint>
#include <string>

#include "bapi/api.h"
#include "bapi/discovery.h"
#include "formats/update_checks.h"
#include "fuzz_rig.h"
#include "lib/inspect.h"
#include "modules/module_update.h"
#include "platform/phys_memory.h"
#include "update/loader.h"
#include "vpc/ending.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the stored form by the file's name.
  static char plain_name[] = "FUZZ.OMF";
  static char encrypted_name[] = "FUZZ.ENC";
  char* name = (data[0] & 1) != 0 ? encrypted_name : plain_name;
  ++data;
  --size;

  fuzz::Rig rig(fuzz::DefaultBoard());
  Run& run = rig.run();
  fuzz::BringToTheLoader(run);
  const machine::FileHandle h = rig.Open(name, data, size);
  if (h >= 0) run.M.DosClose(h);

  const std::span<const uint8_t> stored(data, size);
  omf::Board board;
  board.system_id = run.BoardSystemId;
  const omf::Description d = omf::Describe(stored, name, omf::Key1(), board);
  if (d.has_header && RunsAuxTool(d.plain.data())) return 0;
  // A plug-in is judged by the plug-in loader, which the update never runs.
  if (d.has_header && d.kind == omf::FileKind::Plugin && name == plain_name) return 0;
  // The loader's verdict, and the module update's checks of the file.
  bool accepted = true;
  bool module_refused = false;
  for (const omf::Problem& p : d.problems) {
    const bool module_check = p.name.rfind("module-", 0) == 0;
    module_refused = module_refused || module_check;
    accepted = accepted && module_check;
  }

  const bool config = d.has_header && IsConfigurationFile(d.plain.data()) && name == plain_name;
  run.UpdateFileName = name;
  bool loaded = true;
  try {
    if (config) {
      DiscoverApi(run);
      // As the configuration run: its header is read and checked first.
      ReadUpdateHeader(run, run.ConfigHeader, name);
      run.ConfigRun = true;
      LoadConfigFile(run);
      loaded = run.CmosInvalidateRequest == 0;
    } else {
      LoadUpdateFile(run, name, run.UpdateHeader, run.WorkArea5M);
    }
  } catch (const vpc::EndingSignal& ending) {
    if (ending.ending.kind == vpc::EndingKind::kFault) __builtin_trap();
    loaded = false;
  }
  if (loaded != accepted) __builtin_trap();

  // A module file goes on to the module update, whose checks of the file
  // come before it looks at the board: one verify refuses never passes.
  if (!loaded || config || ImageTypeOf(run.UpdateHeader) != kImageModule) return 0;
  int built = -1;
  try {
    DiscoverApi(run);
    run.ImageSize = QueryServiceSize(run, kTagReadFlash);
    ReadInstalledBios(run, kImageLimitReading);
    built = ModuleUpdate(run);
  } catch (const vpc::EndingSignal& ending) {
    if (ending.ending.kind == vpc::EndingKind::kFault) __builtin_trap();
  }
  if (built == 0 && module_refused) __builtin_trap();
  return 0;
}
