// DOS at register level, as INT 21h serves an emulated program: each
// function the virtual PC offers maps onto vpc::Dos, with names and buffers
// in the program's memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace vpc {

class Pc;

namespace x86 {

// The registers INT 21h reads and answers in (the rest are kept).
struct DosRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
  uint16_t ds = 0, es = 0;
  bool carry = false;

  uint8_t ah() const { return static_cast<uint8_t>(eax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(eax); }
  uint16_t bx() const { return static_cast<uint16_t>(ebx); }
  uint16_t cx() const { return static_cast<uint16_t>(ecx); }
  uint16_t dx() const { return static_cast<uint16_t>(edx); }
  void set_ax(uint16_t v) { eax = (eax & 0xFFFF0000u) | v; }
  void set_al(uint8_t v) { eax = (eax & 0xFFFFFF00u) | v; }
  void set_bx(uint16_t v) { ebx = (ebx & 0xFFFF0000u) | v; }
  void set_cx(uint16_t v) { ecx = (ecx & 0xFFFF0000u) | v; }
  void set_dx(uint16_t v) { edx = (edx & 0xFFFF0000u) | v; }
};

class DosServices {
 public:
  // Told of each block of memory handed out: [begin, end) linear.
  using AllocationWatch = std::function<void(uint32_t begin, uint32_t end)>;
  // Where programs begin and end: the emulator switches the processor
  // between a parent and the child it started.
  struct Processes {
    // Starts the DOS executable `file` (as named, its bytes, the command
    // tail, the parameter block's environment or 0 for the parent's) as a
    // child: 0, or a DOS error (negated). The child runs once the call
    // returns; its end comes back through `end`.
    std::function<int32_t(const std::string& program, const std::vector<uint8_t>& file,
                          const std::string& tail, uint16_t environment)>
        start;
    // The running program ends with `code` (00h, 4Ch, INT 20h).
    std::function<void(uint8_t code)> end;
  };
  // What DOS keeps of a program while its child runs.
  struct Process {
    uint16_t psp = 0;
    uint16_t first_free = 0;  // where memory is handed out from
  };

  // The program's PSP; its memory block ends below `block_end`.
  DosServices(Pc& pc, uint16_t psp, uint16_t block_end, AllocationWatch watch, Processes processes);

  // One INT 21h call made at `where` (CS:IP, for the log).
  void Int21(DosRegisters& r, const char* where);

  uint16_t psp() const { return psp_; }
  // The child at `psp`, whose block ends below `block_end`, becomes the
  // running program; what the parent had is returned.
  Process EnterChild(uint16_t psp, uint16_t block_end);
  // The parent runs again: the child's memory is free and 4Dh gives `code`.
  void ReturnToParent(const Process& parent, uint8_t code);

 private:
  // The functions of the console, the clock and the vectors: false for one
  // DOS does not know.
  bool SystemCall(DosRegisters& r);
  void FileCall(DosRegisters& r);     // 3Ch-43h, 4Eh, 4Fh
  void ProcessCall(DosRegisters& r);  // 48h-4Dh
  void BufferedInput(DosRegisters& r);
  void Fail(DosRegisters& r, int32_t result);
  bool ReadName(const DosRegisters& r, char* name, uint32_t capacity);
  void Resize(DosRegisters& r);
  void Exec(DosRegisters& r);
  void FillDta(const machine::FindData& found);

  Pc& pc_;
  uint16_t psp_;
  uint32_t dta_;  // linear address of the disk transfer area
  uint8_t return_code_ = 0;
  AllocationWatch watch_;
  Processes processes_;
};

}  // namespace x86
}  // namespace vpc
