// The machine interface on a real PC under DOS: what the real-mode backend
// keeps between calls, and the instruction-level thunks of start.S.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace dos {

// The registers an interrupt thunk loads before INT and stores after it.
struct IntRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
  uint16_t ds = 0, es = 0;
  uint16_t flags = 0;

  bool carry() const { return (flags & 1u) != 0; }
};

// DOS's disk transfer area of a directory search.
struct Dta {
  uint8_t reserved[21];
  uint8_t attribute;
  uint16_t time, date;
  uint32_t size;
  char name[13];
} __attribute__((packed));
static_assert(sizeof(Dta) == 43);

}  // namespace dos

extern "C" {
void DosInterrupt21(dos::IntRegs* regs);
void DosInterrupt10(dos::IntRegs* regs);
void DosInterrupt15(dos::IntRegs* regs);
void DosInterrupt2F(dos::IntRegs* regs);
void DosXmsCall(dos::IntRegs* regs, uint32_t entry);
void DosFarCall(uint32_t offset, uint32_t segment, uint32_t a0, uint32_t a1, uint32_t a2);
[[noreturn]] void DosFarJump(uint32_t offset, uint32_t segment);
}

namespace machine {

struct MachineImpl {
  // The error of the last DOS call that failed, kept like errno.
  int16_t last_error = 0;
  // One directory search at a time: DOS keeps its state in the DTA.
  dos::Dta dta = {};
  uint32_t search = 0;  // the cookie of the search the DTA belongs to
};

}  // namespace machine
