#include "driver/action_table.h"

#include "archive/cmos.h"
#include "bapi/discovery.h"
#include "core/console.h"
#include "core/run.h"
#include "driver/command_line.h"
#include "support/text.h"
#include "update/identity.h"
#include "update/loader.h"

namespace {

int16_t AlwaysTrue(Run&, uint16_t, uint16_t) { return 1; }
int16_t ArgcAtMost(Run&, uint16_t argc, uint16_t arg) { return argc <= arg ? 1 : 0; }
int16_t ArgcBelow(Run&, uint16_t argc, uint16_t arg) { return argc < arg ? 1 : 0; }
int16_t ApiReadyIs(Run& run, uint16_t, uint16_t arg) {
  return DiscoverApi(run) == static_cast<int16_t>(arg) ? 1 : 0;
}

void NoAction(Run&) {}
void Usage(Run& run) { ShowUsage(run); }
void Illegal(Run& run) { IllegalOption(run); }
void BuildDefaultName(Run& run) {
  MakeDefaultFileName(run, run.GeneratedName);
  run.UpdateFileName = run.GeneratedName;
}
void CmosArchive(Run& run) { ArchiveCmos(run); }
void ConfigurationUpdate(Run& run) { RunConfigUpdate(run); }

constexpr uint16_t kAny = 1;  // the unused argument of AlwaysTrue

}  // namespace

// clang-format off
const ActionRow kActionTable[kActionRowCount] = {
    {0x00000002, ApiReadyIs, 1, CmosArchive, kDone},                 //  1 /CMOS
    {0x00200002, ApiReadyIs, 1, CmosArchive, kDone},                 //  2 /CMOS /STD
    {0x00000001, AlwaysTrue, kAny, BuildDefaultName, kGoOn},         //  3 /ARCHIVE
    {0x00200001, AlwaysTrue, kAny, BuildDefaultName, kGoOn},         //  4 /ARCHIVE /STD
    {0x00000401, AlwaysTrue, kAny, BuildDefaultName, kGoOn},         //  5 /ARCHIVE /Y
    {0x00200401, AlwaysTrue, kAny, BuildDefaultName, kGoOn},         //  6 /ARCHIVE /Y /STD
    {0x00000101, AlwaysTrue, kAny, NoAction, kGoOn},                 //  7 /ARCHIVE file
    {0x00200101, AlwaysTrue, kAny, NoAction, kGoOn},                 //  8 /ARCHIVE file /STD
    {0x00000501, AlwaysTrue, kAny, NoAction, kGoOn},                 //  9 /ARCHIVE file /Y
    {0x00200501, AlwaysTrue, kAny, NoAction, kGoOn},                 // 10 /ARCHIVE file /Y /STD
    {0x00000004, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 11 /AUTO
    {0x00000404, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 12 /AUTO /Y
    {0x04000000, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 13 /NAUTO
    {0x04000400, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 14 /NAUTO /Y
    {0x08000000, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 15 /BAUTO
    {0x08000400, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 16 /BAUTO /Y
    {0x08100000, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 17 /BAUTO /NOP6
    {0x08100400, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 18 /BAUTO /NOP6 /Y
    {0x00000204, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 19 /AUTO /U
    {0x00000A04, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 20 /AUTO /U /BEEP
    {0x00000E04, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 21 /AUTO /U /Y /BEEP
    {0x00000604, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 22 /AUTO /U /Y
    {0x00100004, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 23 /AUTO /NOP6
    {0x00100404, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 24 /AUTO /Y /NOP6
    {0x00100604, AlwaysTrue, kAny, FindAutoUpdateFile, kGoOn},       // 25 /AUTO /U /Y /NOP6
    {0x00000800, AlwaysTrue, kAny, Usage, kUndecided},               // 26 /BEEP
    {0x00000008, ApiReadyIs, 1, ConfigurationUpdate, kDone},         // 27 /CAUTO
    {0xFFFFFFFF, AlwaysTrue, kAny, Illegal, kGoOn},                  // 28 illegal command line
    {0x00001000, AlwaysTrue, kAny, Usage, kUndecided},               // 29 /FACTORY
    {0x00800000, AlwaysTrue, kAny, NoAction, kGoOn},                 // 30 /MODULE(
    {0x00800400, AlwaysTrue, kAny, NoAction, kGoOn},                 // 31 /MODULE( /Y
    {0x00800200, AlwaysTrue, kAny, NoAction, kGoOn},                 // 32 /MODULE( /U
    {0x00800600, AlwaysTrue, kAny, NoAction, kGoOn},                 // 33 /MODULE( /U /Y
    {0x00000100, AlwaysTrue, kAny, NoAction, kGoOn},                 // 34 file
    {0x00000500, AlwaysTrue, kAny, NoAction, kGoOn},                 // 35 file /Y
    {0x00000300, AlwaysTrue, kAny, NoAction, kGoOn},                 // 36 file /U
    {0x00000700, AlwaysTrue, kAny, NoAction, kGoOn},                 // 37 file /U /Y
    {0x00100100, AlwaysTrue, kAny, NoAction, kGoOn},                 // 38 file /NOP6
    {0x00100500, AlwaysTrue, kAny, NoAction, kGoOn},                 // 39 file /Y /NOP6
    {0x00100700, AlwaysTrue, kAny, NoAction, kGoOn},                 // 40 file /U /Y /NOP6
    {0x00020000, ArgcAtMost, 2, Usage, kGoOn},                       // 41 /?
    {0x00000020, AlwaysTrue, kAny, NoAction, kGoOn},                 // 42 /INFO or /PROM
    {0x00000000, ArgcBelow, 2, Usage, kGoOn},                        // 43 none
    {0x00100000, AlwaysTrue, kAny, Usage, kGoOn},                    // 44 /NOP6
    {0x00008000, AlwaysTrue, kAny, Usage, kUndecided},               // 45 /OEM
    {0x00000040, AlwaysTrue, kAny, NoAction, kGoOn},                 // 46 /P6
    {0x00100040, AlwaysTrue, kAny, NoAction, kUndecided},            // 47 /P6 /NOP6
    {0x00001040, AlwaysTrue, kAny, NoAction, kGoOn},                 // 48 /P6 /FACTORY
    {0x00001440, AlwaysTrue, kAny, NoAction, kGoOn},                 // 49 /P6 /FACTORY /Y
    {0x00000440, AlwaysTrue, kAny, NoAction, kGoOn},                 // 50 /P6 /Y
    {0x00000240, AlwaysTrue, kAny, NoAction, kGoOn},                 // 51 /P6 /U
    {0x00000640, AlwaysTrue, kAny, NoAction, kGoOn},                 // 52 /P6 /U /Y
    {0x00010000, AlwaysTrue, kAny, Usage, kUndecided},               // 53 /RESETCCR
    {0x00000200, AlwaysTrue, kAny, Usage, kGoOn},                    // 54 /U
    {0x00000400, AlwaysTrue, kAny, Usage, kGoOn},                    // 55 /Y
};
// clang-format on

int32_t RunActionTable(Run& run, uint32_t pattern, uint16_t argc) {
  for (const ActionRow& row : kActionTable) {
    if (row.Pattern != pattern) continue;
    if (row.Condition(run, argc, row.ConditionArg) == 0) continue;
    row.Action(run);
    return row.Result;
  }
  return kUndecided;
}

void FindAutoUpdateFile(Run& run) {
  MakeDefaultFileName(run, run.GeneratedName);
  run.UpdateFileName = run.GeneratedName;
  // Extensions in order of preference; the name keeps the last one tried.
  static constexpr const char* kExtensions[] = {"OCF", "ENC", "OMF"};
  for (const char* extension : kExtensions) {
    CopyBytes(run.GeneratedName + 9, extension, 3);
    if (run.M.DosExists(run.GeneratedName)) return;
  }
  ReportFileError(run, run.GeneratedName);
  ExitRun(run, 1);
}
