// omftool's verify and the utility's loader on arbitrary files: the same
// verdict, whatever the bytes. The checks verify leaves to notes (the
// auxiliary tool in the current folder) are not part of the comparison, nor
// is the CMOS file's length on the disk, which only a configuration run
// looks at, nor a plug-in, which its own loader reads.
#include <cstdint>
#include <string>

#include "formats/update_checks.h"
#include "fuzz_rig.h"
#include "lib/inspect.h"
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
  bool accepted = true;
  for (const omf::Problem& p : d.problems) accepted = accepted && p.name == "cmos-length";

  const bool config = d.has_header && IsConfigurationFile(d.plain.data()) && name == plain_name;
  uint8_t* header = config ? run.ConfigHeader : run.UpdateHeader;
  const uint32_t area = config ? run.WorkArea9M : run.WorkArea5M;
  run.UpdateFileName = name;
  bool loaded = true;
  try {
    LoadUpdateFile(run, name, header, area);
  } catch (const vpc::EndingSignal& ending) {
    if (ending.ending.kind == vpc::EndingKind::kFault) __builtin_trap();
    loaded = false;
  }
  if (loaded != accepted) __builtin_trap();
  return 0;
}
