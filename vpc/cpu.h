// The processor as a real-mode DOS program sees it: identification (CPUID,
// MSR 0x17), flags, the machine status word and CR0, the descriptor table
// register, and ES with its hidden descriptor cache (base, limit), which is
// what makes flat real mode work.
#pragma once

#include <cstdint>
#include <cstring>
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
  // double word of every search and copy, each after loading ES with 0. So
  // a load that changes nothing returns at once, and an access inside the
  // page of the last one goes straight to that page (a window of ES
  // offsets onto host memory, set up by the full path).
  void LoadEs(uint16_t selector) {
    if (selector != unchanged_es_selector_) [[unlikely]]
      LoadEsChanging(selector);
  }
  uint8_t EsRead8(uint32_t offset) {
    const uint32_t rel = offset - read_.first;
    if (rel < read_.count) [[likely]]
      return read_.bytes[rel];
    return EsRead8Slow(offset);
  }
  uint16_t EsRead16(uint32_t offset) {
    const uint32_t rel = offset - read_.first;
    if (uint64_t{rel} + 2 <= read_.count) [[likely]] {
      uint16_t v;
      std::memcpy(&v, read_.bytes + rel, 2);
      return v;
    }
    return EsRead16Slow(offset);
  }
  uint32_t EsRead32(uint32_t offset) {
    const uint32_t rel = offset - read_.first;
    if (uint64_t{rel} + 4 <= read_.count) [[likely]] {
      uint32_t v;
      std::memcpy(&v, read_.bytes + rel, 4);
      return v;
    }
    return EsRead32Slow(offset);
  }
  void EsWrite8(uint32_t offset, uint8_t value) {
    const uint32_t rel = offset - write_.first;
    if (rel < write_.count) [[likely]] {
      write_.bytes[rel] = value;
      return;
    }
    EsWrite8Slow(offset, value);
  }
  void EsWrite16(uint32_t offset, uint16_t value) {
    const uint32_t rel = offset - write_.first;
    if (uint64_t{rel} + 2 <= write_.count) [[likely]] {
      std::memcpy(write_.bytes + rel, &value, 2);
      return;
    }
    EsWrite16Slow(offset, value);
  }
  void EsWrite32(uint32_t offset, uint32_t value) {
    const uint32_t rel = offset - write_.first;
    if (uint64_t{rel} + 4 <= write_.count) [[likely]] {
      std::memcpy(write_.bytes + rel, &value, 4);
      return;
    }
    EsWrite32Slow(offset, value);
  }
  // The A20 gate or the pages behind memory changed: the windows go.
  void ForgetWindows() { read_ = write_ = Window{}; }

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

  // ES offsets [first, first + count) lie in one host page from `bytes` on.
  struct Window {
    uint32_t first = 0;
    uint32_t count = 0;
    uint8_t* bytes = nullptr;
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
  // The full paths stay out of the utility's loops (also under link-time
  // optimisation), so that the short ones are all a loop holds.
  [[gnu::noinline]] void LoadEsChanging(uint16_t selector);
  void LoadEsProtected(uint16_t selector);
  // What a real-mode load of ES may skip: the selector loaded, if loading it
  // again changes nothing (real mode, base = selector * 16), else none.
  void NoteEsLoaded();
  // The window for the access at `offset` (physical address `at`), after
  // the access was checked.
  void OpenWindow(Window& w, uint32_t offset, uint32_t at, bool write);
  [[gnu::noinline]] uint8_t EsRead8Slow(uint32_t offset);
  [[gnu::noinline]] uint16_t EsRead16Slow(uint32_t offset);
  [[gnu::noinline]] uint32_t EsRead32Slow(uint32_t offset);
  [[gnu::noinline]] void EsWrite8Slow(uint32_t offset, uint8_t value);
  [[gnu::noinline]] void EsWrite16Slow(uint32_t offset, uint16_t value);
  [[gnu::noinline]] void EsWrite32Slow(uint32_t offset, uint32_t value);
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
  uint32_t unchanged_es_selector_ = 0;  // above 0xFFFF: none
  Window read_, write_;
};

}  // namespace vpc
