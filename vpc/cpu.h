// The processor as a real-mode DOS program sees it: identification (CPUID,
// MSR 0x17), flags, the machine status word and CR0, the descriptor table
// register, and ES with its hidden descriptor cache (base, limit), which is
// what makes flat real mode work.
#pragma once

#include <cstdint>
#include <string>

#include "machine/machine.h"
#include "vpc/memory.h"

namespace vpc {

class Pc;

class Cpu {
 public:
  // The program's code segment; its 64 KB are ordinary conventional memory.
  static constexpr uint16_t kCodeSegment = 0x1000;
  static constexpr uint16_t kStackPointer = 0xFFE0;
  static constexpr uint32_t kRealModeLimit = 0xFFFF;

  // `a20_mask` is the board's A20 gate, applied to every address.
  Cpu(Pc& pc, PhysicalMemory& memory, const uint32_t& a20_mask);
  void Reset();

  machine::CpuidResult Cpuid(uint32_t leaf);
  uint64_t Rdmsr(uint32_t msr);
  uint32_t ReadEflags() const { return eflags_; }
  void WriteEflags(uint32_t value);
  uint16_t ReadFlags16() const { return static_cast<uint16_t>(eflags_); }
  void WriteFlags16(uint16_t value);
  // A 286 and later push SP as it was before the push.
  uint16_t PushSpValue() const { return sp_; }
  uint16_t ReadSp() const { return sp_; }
  uint16_t Smsw() const;
  uint32_t ReadCr0();
  void WriteCr0(uint32_t value);
  void Lgdt(machine::FarPtr image);
  void ShortJump() {}
  uint16_t ReadCs() const { return kCodeSegment; }
  void Cli() { eflags_ &= ~machine::kFlagInterrupt; }
  void Sti() { eflags_ |= machine::kFlagInterrupt; }
  bool interrupts_enabled() const { return (eflags_ & machine::kFlagInterrupt) != 0; }
  void Hlt();

  // The accessors of the utility run through here once per byte, word or
  // double word of every search and copy: kept inline and branch-light.
  void LoadEs(uint16_t selector) {
    if (protected_mode()) return LoadEsProtected(selector);
    // Real mode changes only the base; the cached limit stays, which is
    // what keeps flat real mode alive across segment loads.
    es_.selector = selector;
    es_.base = uint32_t{selector} << 4;
  }
  uint8_t EsRead8(uint32_t offset) { return memory_.Read8(EsAddress(offset, 1, false)); }
  uint16_t EsRead16(uint32_t offset) {
    const uint32_t a = EsAddress(offset, 2, false);
    if ((a & PhysicalMemory::kPageMask) <= PhysicalMemory::kPageSize - 2) return memory_.Read16(a);
    return static_cast<uint16_t>(memory_.Read8(a) |
                                 (memory_.Read8(Linear(es_.base + offset + 1)) << 8));
  }
  uint32_t EsRead32(uint32_t offset) {
    const uint32_t a = EsAddress(offset, 4, false);
    if ((a & PhysicalMemory::kPageMask) <= PhysicalMemory::kPageSize - 4) return memory_.Read32(a);
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i)
      v |= uint32_t{memory_.Read8(Linear(es_.base + offset + i))} << (8 * i);
    return v;
  }
  void EsWrite8(uint32_t offset, uint8_t value) {
    memory_.Write8(EsAddress(offset, 1, true), value);
  }
  void EsWrite16(uint32_t offset, uint16_t value) {
    const uint32_t a = EsAddress(offset, 2, true);
    if ((a & PhysicalMemory::kPageMask) <= PhysicalMemory::kPageSize - 2)
      return memory_.Write16(a, value);
    memory_.Write8(a, static_cast<uint8_t>(value));
    memory_.Write8(Linear(es_.base + offset + 1), static_cast<uint8_t>(value >> 8));
  }
  void EsWrite32(uint32_t offset, uint32_t value) {
    const uint32_t a = EsAddress(offset, 4, true);
    if ((a & PhysicalMemory::kPageMask) <= PhysicalMemory::kPageSize - 4)
      return memory_.Write32(a, value);
    for (uint32_t i = 0; i < 4; ++i)
      memory_.Write8(Linear(es_.base + offset + i), static_cast<uint8_t>(value >> (8 * i)));
  }

  uint8_t FarRead8(machine::FarPtr p) { return memory_.Read8(Linear(p.Linear())); }
  void FarWrite8(machine::FarPtr p, uint8_t value) { memory_.Write8(Linear(p.Linear()), value); }
  [[noreturn]] void FarJump(machine::FarPtr target);

  bool protected_mode() const { return (cr0_ & machine::kCr0ProtectionEnable) != 0; }
  uint16_t es_selector() const { return es_.selector; }
  uint32_t es_base() const { return es_.base; }
  uint32_t es_limit() const { return es_.limit; }
  uint32_t gdt_base() const { return gdt_base_; }
  uint16_t gdt_limit() const { return gdt_limit_; }

 private:
  struct SegmentCache {
    uint16_t selector = 0;
    uint32_t base = 0;
    uint32_t limit = kRealModeLimit;
    bool writable = true;
  };

  uint32_t Linear(uint32_t address) const { return address & a20_mask_; }
  // The physical address of an ES access of `size` bytes, after the limit
  // check and the A20 gate.
  uint32_t EsAddress(uint32_t offset, uint32_t size, bool write) {
    if (uint64_t{offset} + size - 1 > es_.limit) [[unlikely]]
      LimitFault(offset, size);
    if (write && !es_.writable && protected_mode()) [[unlikely]]
      ReadOnlyFault();
    return Linear(es_.base + offset);
  }
  void LoadEsProtected(uint16_t selector);
  [[noreturn]] void ReadOnlyFault();
  [[noreturn]] void LimitFault(uint32_t offset, uint32_t size);
  [[noreturn]] void Privileged(const std::string& what);

  Pc& pc_;
  PhysicalMemory& memory_;
  const uint32_t& a20_mask_;
  uint32_t eflags_ = 0;
  uint32_t cr0_ = 0;
  uint16_t sp_ = kStackPointer;
  uint32_t gdt_base_ = 0;
  uint16_t gdt_limit_ = 0;
  SegmentCache es_;
};

}  // namespace vpc
