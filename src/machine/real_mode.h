// The real-mode backend's primitives that the accessors call once per byte,
// word or double word: defined inline, so that a copy or a search through
// extended memory costs no call per access. The interface's ES is FS here
// (see dos/dos_machine.cpp); included by machine.h in the real-mode build.
#pragma once

namespace machine {

inline void Machine::LoadEs(uint16_t selector) {
  asm volatile("movw %w0, %%fs" : : "r"(selector) : "memory");
}

inline uint8_t Machine::EsRead8(uint32_t offset) {
  uint8_t v;
  asm volatile("movb %%fs:(%1), %0" : "=q"(v) : "r"(offset) : "memory");
  return v;
}

inline uint16_t Machine::EsRead16(uint32_t offset) {
  uint16_t v;
  asm volatile("movw %%fs:(%1), %0" : "=r"(v) : "r"(offset) : "memory");
  return v;
}

inline uint32_t Machine::EsRead32(uint32_t offset) {
  uint32_t v;
  asm volatile("movl %%fs:(%1), %0" : "=r"(v) : "r"(offset) : "memory");
  return v;
}

inline void Machine::EsWrite8(uint32_t offset, uint8_t value) {
  asm volatile("movb %0, %%fs:(%1)" : : "q"(value), "r"(offset) : "memory");
}

inline void Machine::EsWrite16(uint32_t offset, uint16_t value) {
  asm volatile("movw %0, %%fs:(%1)" : : "r"(value), "r"(offset) : "memory");
}

inline void Machine::EsWrite32(uint32_t offset, uint32_t value) {
  asm volatile("movl %0, %%fs:(%1)" : : "r"(value), "r"(offset) : "memory");
}

// Through ES, which is given back its value (DS) at once.
inline uint8_t Machine::FarRead8(FarPtr p) {
  const uint32_t off = p.off;
  uint8_t v;
  asm volatile("pushw %%es; movw %w1, %%es; movb %%es:(%2), %0; popw %%es"
               : "=q"(v)
               : "r"(p.seg), "r"(off)
               : "memory");
  return v;
}

inline void Machine::FarWrite8(FarPtr p, uint8_t value) {
  const uint32_t off = p.off;
  asm volatile("pushw %%es; movw %w1, %%es; movb %0, %%es:(%2); popw %%es"
               :
               : "q"(value), "r"(p.seg), "r"(off)
               : "memory");
}

inline uint8_t Machine::In8(uint16_t port) {
  uint8_t v;
  asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
  return v;
}

inline void Machine::Out8(uint16_t port, uint8_t value) {
  asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

}  // namespace machine
