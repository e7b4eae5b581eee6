/*
 * Models the processor state a program can touch: flags, CR0, the GDT register and ES with its
 * cached base and limit, plus CPUID, RDMSR, HLT and far jumps. An ES access is resolved and
 * checked by EsAddress, goes to physical memory and leaves a window onto the host page it hit. A
 * change of ES or of the mode must therefore be followed by NoteEsLoaded and ForgetWindows.
 * Illegal operations end in Pc::Fault, and the code after such a call relies on it not returning.
 */
#include "vpc/cpu.h"

#include <algorithm>
#include <cstdio>

#include "vpc/pc.h"

namespace vpc {

namespace {

constexpr uint32_t kFlagAlwaysOne = 1u << 1;
// What POPF/POPFD may change on a 486 and later in real mode: the status
// flags, TF, IF, DF, IOPL, NT and AC; bit 15 stays 0 as on every 386.
constexpr uint32_t kFlagWritable = 0x00047FD5u;
constexpr uint32_t kCr0Extension = 1u << 4;  // ET: a 387-compatible coprocessor
constexpr uint32_t kCr0Paging = 1u << 31;
constexpr uint32_t kMsrPlatformId = 0x17;
constexpr uint32_t kCpuidLeaf1Edx = 0x00000131u;  // FPU, TSC, MSR, CX8

// `digits` is the least width: Hex(0x1F, 4) gives "0x001F". The longest result, "0x" with 8
// digits, fits the buffer.
std::string Hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

// Packs four characters with the first in the low byte, so "Genu" becomes 0x756E6547. A vendor
// text that is too short is filled up with spaces.
uint32_t VendorWord(const std::string& vendor, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t c = at + i < vendor.size() ? static_cast<uint8_t>(vendor[at + i]) : ' ';
    v |= uint32_t{c} << (8 * i);
  }
  return v;
}

}  // namespace

Cpu::Cpu(Pc& pc, PhysicalMemory& memory, const uint32_t& a20_mask)
    : pc_(pc), memory_(memory), a20_mask_(a20_mask) {
  Reset();
}

void Cpu::Reset() {
  eflags_ = kFlagAlwaysOne | machine::kFlagInterrupt;  // DOS runs programs with interrupts on
  // Set before NoteEsLoaded below, which asks for the mode.
  cr0_ = kCr0Extension;
  sp_ = kStackPointer;
  gdt_base_ = 0;
  gdt_limit_ = 0xFFFF;
  es_ = SegmentCache{};
  NoteEsLoaded();
  ForgetWindows();
}

void Cpu::LoadEsChanging(uint16_t selector) {
  if (protected_mode()) {
    LoadEsProtected(selector);
  } else {
    // Real mode changes only the base; the cached limit stays, which is
    // what keeps flat real mode alive across segment loads.
    es_.selector = selector;
    // Selector 0x1234 gives base 0x12340.
    es_.base = uint32_t{selector} << 4;
  }
  NoteEsLoaded();
  ForgetWindows();
}

void Cpu::NoteEsLoaded() {
  const bool same = !protected_mode() && es_.base == uint32_t{es_.selector} << 4;
  // Remembers a selector only if loading it again in real mode would change nothing. 0x10000 is
  // above every 16-bit selector and so matches none. Selector 0x0008 left over from protected mode
  // with base 0 is such a case: a real-mode load would make the base 0x80.
  unchanged_es_selector_ = same ? es_.selector : 0x10000u;
}

void Cpu::OpenWindow(Window& w, uint32_t offset, uint32_t at, bool write) {
  // Closed first, so each early return below leaves no stale window behind.
  w = Window{};
  if (write && protected_mode() && !es_.writable) return;
  uint8_t* page = memory_.HostPage(at);
  if (page == nullptr) return;  // absent: the full path gives 0 or 0xFF, and drops writes
  // The offsets from here to the end of the page, or to the limit; the
  // A20 gate and the base are the same for all of them.
  const uint32_t in_page = at & PhysicalMemory::kPageMask;
  // The limit is inclusive and `offset` must not exceed it. In 64 bits because offset 0 under
  // limit 0xFFFFFFFF gives 0x100000000, which would be 0 in 32 bits.
  const uint64_t to_limit = uint64_t{es_.limit} - offset + 1;
  const uint64_t count = std::min<uint64_t>(PhysicalMemory::kPageSize - in_page, to_limit);
  w = Window{offset, static_cast<uint32_t>(count), page + in_page};
}

uint8_t Cpu::EsRead8Slow(uint32_t offset) {
  const uint32_t a = EsAddress(offset, 1, false);
  OpenWindow(read_, offset, a, false);
  return memory_.Read8(a);
}

uint16_t Cpu::EsRead16Slow(uint32_t offset) {
  const uint32_t a = EsAddress(offset, 2, false);
  OpenWindow(read_, offset, a, false);
  // Both bytes lie in one page only up to kPageSize - 2. Beyond that the second byte is translated
  // on its own, as the next linear page need not follow this one in memory.
  if ((a & PhysicalMemory::kPageMask) <= PhysicalMemory::kPageSize - 2) return memory_.Read16(a);
  return static_cast<uint16_t>(memory_.Read8(a) |
                               (memory_.Read8(Linear(es_.base + offset + 1)) << 8));
}

uint32_t Cpu::EsRead32Slow(uint32_t offset) {
  const uint32_t a = EsAddress(offset, 4, false);
  OpenWindow(read_, offset, a, false);
  // The same split as for 16 bits, with room needed for four bytes; the loop assembles them low
  // byte first.
  if ((a & PhysicalMemory::kPageMask) <= PhysicalMemory::kPageSize - 4) return memory_.Read32(a);
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i)
    v |= uint32_t{memory_.Read8(Linear(es_.base + offset + i))} << (8 * i);
  return v;
}

// Written first, so that the page exists when the window opens on it.
void Cpu::EsWrite8Slow(uint32_t offset, uint8_t value) {
  const uint32_t a = EsAddress(offset, 1, true);
  memory_.Write8(a, value);
  OpenWindow(write_, offset, a, true);
}

void Cpu::EsWrite16Slow(uint32_t offset, uint16_t value) {
  const uint32_t a = EsAddress(offset, 2, true);
  if ((a & PhysicalMemory::kPageMask) <= PhysicalMemory::kPageSize - 2) {
    memory_.Write16(a, value);
  } else {
    memory_.Write8(a, static_cast<uint8_t>(value));
    memory_.Write8(Linear(es_.base + offset + 1), static_cast<uint8_t>(value >> 8));
  }
  // The window covers the page of the first byte only, even if the value ran into the next page.
  OpenWindow(write_, offset, a, true);
}

void Cpu::EsWrite32Slow(uint32_t offset, uint32_t value) {
  const uint32_t a = EsAddress(offset, 4, true);
  if ((a & PhysicalMemory::kPageMask) <= PhysicalMemory::kPageSize - 4) {
    memory_.Write32(a, value);
  } else {
    for (uint32_t i = 0; i < 4; ++i)
      memory_.Write8(Linear(es_.base + offset + i), static_cast<uint8_t>(value >> (8 * i)));
  }
  OpenWindow(write_, offset, a, true);
}

machine::CpuidResult Cpu::Cpuid(uint32_t leaf) {
  const BoardConfig& c = pc_.board().config;
  if (!c.cpu_has_cpuid) pc_.Fault("invalid opcode: CPUID on a processor without it");
  machine::CpuidResult r;
  if (leaf == 0) {
    r.eax = c.cpu_max_leaf;
    // CPUID returns the vendor in the order EBX, EDX, ECX: "Genu", "ineI", "ntel".
    r.ebx = VendorWord(c.cpu_vendor, 0);
    r.edx = VendorWord(c.cpu_vendor, 4);
    r.ecx = VendorWord(c.cpu_vendor, 8);
  } else if (leaf == 1 && c.cpu_max_leaf >= 1) {
    r.eax = c.cpu_leaf1_eax;
    r.edx = kCpuidLeaf1Edx;
  }
  return r;
}

uint64_t Cpu::Rdmsr(uint32_t msr) {
  const BoardConfig& c = pc_.board().config;
  if (!c.cpu_has_cpuid) pc_.Fault("invalid opcode: RDMSR on a processor without MSRs");
  if (c.v86_mode) Privileged("RDMSR " + Hex(msr, 8));
  if (msr != kMsrPlatformId)
    pc_.Fault("general protection fault: RDMSR of unknown MSR " + Hex(msr, 8));
  // The mask keeps the value within bits 50-52; platform 1 gives 0x0004000000000000.
  return uint64_t{c.cpu_platform_id & 7u} << 50;
}

void Cpu::WriteEflags(uint32_t value) {
  uint32_t writable = kFlagWritable;
  // Programs detect CPUID by trying to flip the ID flag, so it may change only on a processor that
  // has CPUID.
  if (pc_.board().config.cpu_has_cpuid) writable |= machine::kFlagId;
  // Bits outside the writable set keep their old value instead of being cleared, and bit 1 stays
  // set whatever is written.
  eflags_ = (eflags_ & ~writable) | (value & writable) | kFlagAlwaysOne;
}

// A 16-bit POPF leaves the upper half alone, so the current upper bits are passed back in.
void Cpu::WriteFlags16(uint16_t value) { WriteEflags((eflags_ & 0xFFFF0000u) | value); }

// SMSW is not privileged, so under a memory manager it answers where ReadCr0 faults.
uint16_t Cpu::Smsw() const {
  uint16_t msw = static_cast<uint16_t>(cr0_);
  // Under a memory manager the program runs in virtual-8086 mode, which is
  // protected mode as far as the MSW tells.
  if (pc_.board().config.v86_mode) msw |= machine::kCr0ProtectionEnable;
  return msw;
}

uint32_t Cpu::ReadCr0() {
  if (pc_.board().config.v86_mode) Privileged("MOV from CR0");
  return cr0_;
}

void Cpu::WriteCr0(uint32_t value) {
  if (pc_.board().config.v86_mode) Privileged("MOV to CR0");
  if (value & kCr0Paging) pc_.Fault("paging enabled without page tables");
  // ET cannot be cleared by a write.
  cr0_ = value | kCr0Extension;
  // Loads and writes through ES depend on the mode.
  NoteEsLoaded();
  ForgetWindows();
}

void Cpu::Lgdt(machine::FarPtr image) {
  if (pc_.board().config.v86_mode) Privileged("LGDT");
  const uint32_t at = image.Linear();
  uint8_t b[6];
  // Two bytes of limit, then four of base: FF 00 00 10 00 00 gives limit 0x00FF and base 0x1000.
  // ES keeps its cached descriptor until it is loaded again.
  for (uint32_t i = 0; i < 6; ++i) b[i] = pc_.ReadLinear8(at + i);
  gdt_limit_ = static_cast<uint16_t>(b[0] | (b[1] << 8));
  gdt_base_ =
      uint32_t{b[2]} | (uint32_t{b[3]} << 8) | (uint32_t{b[4]} << 16) | (uint32_t{b[5]} << 24);
}

void Cpu::Hlt() {
  // With interrupts off no timer tick can wake the processor, so the halt is final. Otherwise
  // virtual time jumps straight to the next tick.
  if (!interrupts_enabled()) pc_.PowerOffHalted();
  pc_.AdvanceToNextTimerTick();
}

void Cpu::LoadEsProtected(uint16_t selector) {
  const std::string sel = Hex(selector, 4);
  // The low two bits are the requested privilege level, so selectors 0 to 3 are all null.
  if ((selector & 0xFFFC) == 0) pc_.Fault("general protection fault: null selector loaded into ES");
  if (selector & 4) pc_.Fault("general protection fault: selector " + sel + " refers to an LDT");
  const uint32_t index = selector & 0xFFF8u;
  // All 8 bytes of the descriptor must lie within the limit. With limit 0x17, selector 0x10 passes
  // (0x10 + 7 = 0x17) and 0x18 does not.
  if (index + 7 > gdt_limit_)
    pc_.Fault("general protection fault: selector " + sel + " beyond the GDT limit " +
              Hex(gdt_limit_, 4));
  uint8_t d[8];
  for (uint32_t i = 0; i < 8; ++i) d[i] = pc_.ReadLinear8(gdt_base_ + index + i);
  const uint8_t access = d[5];
  const bool present = access & 0x80;
  const bool is_segment = access & 0x10;
  const bool code = access & 0x08;
  // Access bit 1 means readable for code but writable for data; data segments can always be read.
  const bool readable = !code || (access & 0x02);
  const bool expand_down = !code && (access & 0x04);
  if (!is_segment || !readable || expand_down)
    pc_.Fault("general protection fault: descriptor " + sel + " (access byte " + Hex(access, 2) +
              ") is not a readable data segment");
  if (!present) pc_.Fault("segment not present: descriptor " + sel);
  uint32_t limit = uint32_t{d[0]} | (uint32_t{d[1]} << 8) | (uint32_t{d[6] & 0x0Fu} << 16);
  // With the granularity bit set the limit counts 4 KB units: 0xFFFFF becomes 0xFFFFFFFF.
  if (d[6] & 0x80) limit = (limit << 12) | 0xFFF;
  // ES changes only after every check has passed, so a refused selector leaves the old segment in
  // place.
  es_.selector = selector;
  es_.base =
      uint32_t{d[2]} | (uint32_t{d[3]} << 8) | (uint32_t{d[4]} << 16) | (uint32_t{d[7]} << 24);
  es_.limit = limit;
  es_.writable = !code && (access & 0x02);
}

void Cpu::LimitFault(uint32_t offset, uint32_t size) {
  const uint64_t last = uint64_t{offset} + size - 1;
  // Names the start if that is already outside, else the last byte: 4 bytes at 0xFFFE under limit
  // 0xFFFF report 0x00010001.
  const uint32_t at = offset > es_.limit ? offset : static_cast<uint32_t>(last);
  pc_.Fault("ES limit exceeded: offset " + Hex(at, 8) + " > limit " + Hex(es_.limit, 8));
}

void Cpu::Privileged(const std::string& what) {
  pc_.Fault("general protection fault: " + what + " in virtual-8086 mode");
}

void Cpu::ReadOnlyFault() {
  pc_.Fault("general protection fault: write through read-only ES " + Hex(es_.selector, 4));
}

void Cpu::FarJump(machine::FarPtr target) {
  if (target.seg == 0xF000 && target.off == 0xFFF0) {
    const uint16_t flag =
        static_cast<uint16_t>(pc_.ReadLinear8(0x472) | (pc_.ReadLinear8(0x473) << 8));
    // The word at 0x472 is the BIOS reset flag; 0x1234 there asks for a warm start, and any other
    // value means a cold one.
    if (flag == 0x1234) pc_.End(EndingKind::kWarmRestart, 0, "jump to the reset vector");
    pc_.End(EndingKind::kColdRestart, 0, "jump to the reset vector");
  }
  pc_.Fault("far jump to " + Hex(target.seg, 4) + ":" + Hex(target.off, 4) + " reaches no code");
}

}  // namespace vpc
