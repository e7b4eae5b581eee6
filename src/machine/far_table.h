// A table too large for the data segment of the real-mode build.
//
// On the host a FarTable is a plain array member. In the real-mode build its
// storage lies in a segment of its own, reached through GS (the start-up
// points GS at it, above DGROUP), so that DGROUP keeps its room for the
// stack; there the storage is static, one per table type, which is all a
// program with one run needs. The linker script places every FarTable's
// storage in that segment by its name, and the freestanding check reports
// the segment's size. Tag tells tables of the same shape apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

template <typename T, size_t N, typename Tag>
class FarTable {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

 public:
  static constexpr size_t size() { return N; }

#if defined(ROMSMITH_REAL_MODE)
  T Get(size_t i) const {
    const uint32_t at = Offset(i);
    if constexpr (sizeof(T) == 8) {
      uint32_t lo, hi;
      asm volatile("movl %%gs:(%2), %0; movl %%gs:4(%2), %1" : "=&r"(lo), "=r"(hi) : "r"(at));
      return static_cast<T>((uint64_t{hi} << 32) | lo);
    } else if constexpr (sizeof(T) == 4) {
      uint32_t v;
      asm volatile("movl %%gs:(%1), %0" : "=r"(v) : "r"(at));
      return static_cast<T>(v);
    } else if constexpr (sizeof(T) == 2) {
      uint16_t v;
      asm volatile("movw %%gs:(%1), %0" : "=r"(v) : "r"(at));
      return static_cast<T>(v);
    } else {
      uint8_t v;
      asm volatile("movb %%gs:(%1), %0" : "=q"(v) : "r"(at));
      return static_cast<T>(v);
    }
  }
  void Set(size_t i, T value) {
    const uint32_t at = Offset(i);
    if constexpr (sizeof(T) == 8) {
      const uint64_t v = static_cast<uint64_t>(value);
      asm volatile("movl %0, %%gs:(%2); movl %1, %%gs:4(%2)"
                   :
                   : "r"(static_cast<uint32_t>(v)), "r"(static_cast<uint32_t>(v >> 32)), "r"(at)
                   : "memory");
    } else if constexpr (sizeof(T) == 4) {
      asm volatile("movl %0, %%gs:(%1)" : : "r"(static_cast<uint32_t>(value)), "r"(at) : "memory");
    } else if constexpr (sizeof(T) == 2) {
      asm volatile("movw %0, %%gs:(%1)" : : "r"(static_cast<uint16_t>(value)), "r"(at) : "memory");
    } else {
      asm volatile("movb %0, %%gs:(%1)" : : "q"(static_cast<uint8_t>(value)), "r"(at) : "memory");
    }
  }

 private:
  // The storage's address is its offset in the table segment.
  static uint32_t Offset(size_t i) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&storage_[i]));
  }
  static inline T storage_[N];
#else
  T Get(size_t i) const { return items_[i]; }
  void Set(size_t i, T value) { items_[i] = value; }

 private:
  T items_[N] = {};
#endif
};

}  // namespace machine
