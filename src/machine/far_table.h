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
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);

 public:
  static constexpr size_t size() { return N; }

#if defined(ROMSMITH_REAL_MODE)
  // The storage is a memory operand, so that the index folds into the
  // load's addressing mode; only the segment is ours to name.
  T Get(uint32_t i) const { return static_cast<T>(GetWord(i)); }
  // The entry zero-extended to 32 bits, so that an index taken from a byte
  // table needs no widening of its own.
  uint32_t GetWord(uint32_t i) const {
    if constexpr (sizeof(T) == 4) {
      uint32_t v;
      asm("movl %%gs:%1, %0" : "=r"(v) : "m"(storage_[i]));
      return v;
    } else if constexpr (sizeof(T) == 2) {
      uint32_t v;
      asm("movzwl %%gs:%1, %0" : "=r"(v) : "m"(storage_[i]));
      return v;
    } else {
      uint32_t v;
      asm("movzbl %%gs:%1, %0" : "=r"(v) : "m"(storage_[i]));
      return v;
    }
  }
  void Set(uint32_t i, T value) {
    if constexpr (sizeof(T) == 4) {
      asm volatile("movl %1, %%gs:%0" : "=m"(storage_[i]) : "r"(static_cast<uint32_t>(value)));
    } else if constexpr (sizeof(T) == 2) {
      asm volatile("movw %1, %%gs:%0" : "=m"(storage_[i]) : "r"(static_cast<uint16_t>(value)));
    } else {
      asm volatile("movb %1, %%gs:%0" : "=m"(storage_[i]) : "q"(static_cast<uint8_t>(value)));
    }
  }

  // The table's offset in its segment, for code that addresses it itself.
  static const T* Base() { return storage_; }

 private:
  // The storage's address is its offset in the table segment.
  static inline T storage_[N];
#else
  T Get(uint32_t i) const { return items_[i]; }
  uint32_t GetWord(uint32_t i) const { return items_[i]; }
  void Set(uint32_t i, T value) { items_[i] = value; }

 private:
  T items_[N] = {};
#endif
};

}  // namespace machine
