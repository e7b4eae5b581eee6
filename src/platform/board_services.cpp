/*
 * Identifies the processor and the board, sounds the speaker, and restarts or halts the machine.
 * Board queries go through BoardService, which issues INT 15h with the function number in AX, and
 * QueryBoard keeps its answers in Run. Beep measures its length on the same timer channel that
 * makes the tone, so the channel must be programmed before the counting starts. The restarts and
 * the endless waits do not return to their caller.
 */
#include "platform/board_services.h"

#include "core/console.h"
#include "core/run.h"
#include "machine/ports.h"
#include "platform/phys_memory.h"

namespace {

constexpr uint32_t kNtel = 0x6C65746E;  // "ntel", the end of GenuineIntel
constexpr uint32_t kCamd = 0x444D4163;  // "cAMD", the end of AuthenticAMD

machine::Regs BoardService(Run& run, uint16_t ax) {
  machine::Regs r;
  r.set_ax(ax);
  run.M.Int15(r);
  return r;
}

// Counts changes of the high byte of timer channel 2's running count.
void CountTimerChanges(Run& run, uint32_t changes) {
  machine::Machine& m = run.M;
  // The channel delivers its count low byte first, then high byte. Reads must stay paired, so the
  // low byte is read and dropped.
  m.In8(port::kPitCounter2);
  uint8_t previous = m.In8(port::kPitCounter2);
  for (uint32_t seen = 0; seen < changes;) {
    m.In8(port::kPitCounter2);
    const uint8_t high = m.In8(port::kPitCounter2);
    if (high != previous) {
      previous = high;
      ++seen;
    }
  }
}

}  // namespace

void WarmRestart(Run& run) {
  run.M.Cli();
  // Restores the 64 KB limit before BIOS code runs again. Address 0x472 lies below that limit, so
  // the following write still reaches it.
  LeaveFlatMode(run);
  PhysWriteWord(run, 0x472, 0x1234);  // warm-boot flag in the BIOS data area
  run.M.FarJump(machine::FarPtr{0xF000, 0xFFF0});
}

void ColdRestart(Run& run) {
  machine::Machine& m = run.M;
  m.Cli();
  // Reset control register: hard reset, then the reset itself.
  uint8_t control = static_cast<uint8_t>((m.In8(port::kPciReboot) | 0x02) & ~0x04);
  // The reset starts when bit 2 goes from 0 to 1, so it is written as 0 first. The later methods
  // are reached only if this one has no effect.
  m.Out8(port::kPciReboot, control);
  m.Out8(port::kPciReboot, static_cast<uint8_t>(control | 0x04));
  WaitRefreshCycles(run, 16666);
  // The chipset's reset register in PCI configuration space.
  m.Out32(port::kPciConfigAddress, 0x8000884C);
  // The address 0x8000884C selects bus 0, device 17, function 0, register 0x4C; the fourth data
  // byte is therefore 0x4F.
  constexpr uint16_t kResetByte = port::kPciConfigData + 3;  // register 0x4F
  uint8_t reset = static_cast<uint8_t>(m.In8(kResetByte) & ~0x08);
  m.Out8(kResetByte, reset);
  m.Out8(kResetByte, static_cast<uint8_t>(reset | 0x01));
  // The keyboard controller's reset line.
  KbcWaitInput(run);
  m.Out8(port::kPs2Status, 0xFE);
  KbcWaitInput(run);
  for (;;) m.Hlt();
}

// The tone is the timer clock of about 1193182 Hz over the divisor: 0x4A6 (1190) gives about 1
// kHz, 0x253 (595) about 2 kHz. The divisor must be large enough for the count's high byte to
// change, because the length is counted in those changes.
void Beep(Run& run, uint8_t count, uint16_t divisor) {
  machine::Machine& m = run.M;
  for (uint8_t i = 0; i < count; ++i) {
    m.Out8(port::kPitMode, 0xB6);  // channel 2, low then high byte, square wave
    m.Out8(port::kPitCounter2, static_cast<uint8_t>(divisor));
    m.Out8(port::kPitCounter2, static_cast<uint8_t>(divisor >> 8));
    m.Out8(port::kIoDelay, 0);
    m.Out8(port::kPs2CtrlB, static_cast<uint8_t>(m.In8(port::kPs2CtrlB) | 0x03));
    CountTimerChanges(run, 1428);
    // Only the speaker bit is cleared. Bit 0 keeps the channel running, which the timing of the
    // pause needs.
    m.Out8(port::kPs2CtrlB, static_cast<uint8_t>(m.In8(port::kPs2CtrlB) & ~0x02));
    CountTimerChanges(run, 1428);
  }
}

void BeepFour(Run& run) { Beep(run, 4, 0x4A6); }

void AlarmForever(Run& run) {
  for (;;) {
    Beep(run, 2, 0x253);
    WaitRefreshCycles(run, 66666);
    Beep(run, 1, 0x4A6);
    WaitRefreshCycles(run, 66666);
    Beep(run, 1, 0x4A6);
    WaitRefreshCycles(run, 66666);
  }
}

void WaitForever(Run& run) {
  for (;;) run.M.Hlt();
}

uint16_t CpuSignature(Run& run) {
  uint32_t signature = run.M.Cpuid(1).eax & 0xFFF;
  // The vendor is checked before the MSR is read, because reading an MSR that a processor lacks
  // raises a fault.
  if (signature >= 0x650 && run.M.Cpuid(0).ecx == kNtel) {
    const uint32_t edx = static_cast<uint32_t>(run.M.Rdmsr(0x17) >> 32);
    // Bit 50 is bit 18 of the high half, and the shift by 6 moves it to bit 12. Signature 0x683
    // with platform id 1 becomes 0x1683.
    signature |= (edx >> 6) & 0x7000;  // platform id, MSR bits 50-52
  }
  return static_cast<uint16_t>(signature);
}

uint16_t CpuVendor(Run& run) {
  const machine::CpuidResult leaf0 = run.M.Cpuid(0);
  if (leaf0.ecx == kCamd) return kVendorAmd;
  if (leaf0.ecx == kNtel) return kVendorIntel;
  // For another vendor the result is the low word of the highest basic CPUID leaf, not a vendor
  // code.
  return static_cast<uint16_t>(leaf0.eax);
}

uint16_t AmdCpuId(Run& run) {
  const uint32_t eax = run.M.Cpuid(1).eax;
  return static_cast<uint16_t>((((eax >> 24) & 0xFF) << 8) | (eax & 0xFF));
}

int NoCpuid(Run& run) {
  machine::Machine& m = run.M;
  const uint32_t flags = m.ReadEflags();
  // CPUID exists when software can change the ID flag, so the flag must read back as 0 and then as
  // 1. The result 0 means CPUID is present.
  m.WriteEflags(flags & ~machine::kFlagId);
  if ((m.ReadEflags() & machine::kFlagId) != 0) return 1;
  m.WriteEflags(flags | machine::kFlagId);
  if ((m.ReadEflags() & machine::kFlagId) == 0) return 1;
  return 0;
}

void QueryBoard(Run& run) {
  const machine::Regs identity = BoardService(run, 0xFB05);
  if (identity.ah() == 0) {
    run.RecoveryState = (identity.cl() & 0x01) != 0 ? uint16_t{'R'} : uint16_t{'N'};
    run.BoardId = identity.edx;
  } else {
    run.RecoveryState = 0;
    run.BoardId = 0;
  }
  // Clears bits 16 to 19: 0x12345678 becomes 0x12305678.
  run.BoardSystemId = run.BoardId & 0xFFF0FFFFu;
  const machine::Regs release = BoardService(run, 0xFB06);
  run.BiosRelease = release.ah() == 0 ? release.edx : 0;
}

uint32_t QueryReleaseLimit(Run& run) {
  // ECX counts as an answer only when its low byte equals that of EDX; otherwise the result is 0.
  const machine::Regs r = BoardService(run, 0xFB06);
  return r.cl() == r.dl() ? r.ecx : 0;
}

void RequestCmosTokenChecksum(Run& run) { BoardService(run, 0xFB12); }

uint8_t BoardFlashProtectBit(Run& run) {
  const machine::Regs r = BoardService(run, 0xFB05);
  return r.ah() == 0 ? static_cast<uint8_t>(r.cl() & 0x02) : 0;
}
