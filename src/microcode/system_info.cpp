#include "microcode/system_info.h"

#include "core/console.h"
#include "core/messages.h"
#include "core/run.h"
#include "formats/microcode.h"
#include "machine/machine.h"
#include "microcode/amd_area.h"
#include "microcode/intel_area.h"
#include "microcode/processor_table.h"
#include "modules/module_chain.h"
#include "platform/board_services.h"
#include "update/identity.h"

namespace {

// F000:FFF5 is physical address 0xFFFF5, where a PC BIOS keeps its date as eight characters
// without a terminator.
constexpr machine::FarPtr kBiosDate{0xF000, 0xFFF5};
constexpr uint16_t kBiosDateLength = 8;

// The processor class: 0 unknown, 3 no CPUID, the family for Intel, 10 AMD.
constexpr uint16_t kClassUnknown = 0;
constexpr uint16_t kClassNoCpuid = 3;
constexpr uint16_t kClass486 = 4;
constexpr uint16_t kClassPentium = 5;
constexpr uint16_t kClassAmd = 10;

uint16_t ProcessorClass(Run& run) {
  // Without CPUID the vendor cannot be asked: that would fault.
  if (NoCpuid(run) == 1) return kClassNoCpuid;
  const uint16_t vendor = CpuVendor(run);
  // The family number itself is the class: signature 0x0673 gives 6, which has no constant here
  // and so reaches the default branch of ShowProcessors.
  if (vendor == kVendorIntel) return FamilyOf(CpuSignature(run));
  if (vendor == kVendorAmd) return kClassAmd;
  return kClassUnknown;
}

void ShowProcessors(Run& run) {
  switch (ProcessorClass(run)) {
    case kClassUnknown: PrintMsg(run, "Processor: Unknown\n"); return;
    case kClassNoCpuid: PrintMsg(run, "Processor: 80x86\n"); return;
    case kClass486: PrintMsg(run, "Processor: 80486\n"); return;
    case kClassPentium:
      PrintMsg(run, "Processor: Pentium(R)  ID Boot CPU: 0x%04x",
               CpuSignature(run) & kSignatureMask);
      return;
    case kClassAmd:
      PrintMsg(run, "Processor: AMD  ID Boot CPU: 0x%04x\n", AmdCpuId(run));
      ListAmdPatches(run);
      return;
    default: break;
  }
  ReadProcessorTable(run);
  PrintMsg(run, "Processor: Pentium(R)");
  for (uint32_t i = 0; i < kProcessorTableSize; ++i) {
    const uint16_t entry = run.Mc.ProcessorTable[i];
    // 0 marks an unused place. An entry of 0x1673 stands for signature 0x673 with platform ID 1.
    if (entry == 0) continue;
    PrintMsg(run, "  ID CPU%d: 0x%04x   PlatformID: 0x%04x\n", i, entry & kSignatureMask,
             (entry >> 12) & 0x7);
  }
  ListIntelPatches(run);
}

}  // namespace

void ShowSystemInfo(Run& run) {
  if (run.BiosRelease == 0 || run.BoardId == 0) {
    run.ExitCode = 55;
    FatalExit(run, kErrorPiece, "- No system information available (INT 15h failed).\n", nullptr);
  }
  char date[kBiosDateLength + 1] = {};
  for (uint16_t i = 0; i < kBiosDateLength; ++i)
    date[i] = static_cast<char>(run.M.FarRead8(kBiosDate.Plus(i)));
  PrintBiosId(run, run.BiosRelease);
  PrintMsg(run, ", Date: %s\n", date);
  PrintMsg(run, "Board-ID : %08lx        \n", run.BoardId);
  ShowProcessors(run);
  ShowInstalledModules(run);
  const uint32_t mbit = (run.ImageSize >> 16) >> 1;
  PrintMsg(run, "\nExitcode: %u Mbit Flashsize\n", mbit);
  // An exit code has 8 bits: a larger flash says 255, not its size modulo 256.
  ExitRun(run, static_cast<uint8_t>(mbit < 255 ? mbit : 255));
}
