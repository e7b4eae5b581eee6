// The only door from the utility to the PC it runs on.
//
// A real-mode DOS program reaches processor instructions, I/O ports, memory
// through segment registers, BIOS interrupts and DOS services. This header
// names exactly those primitives and nothing more; every policy built on
// them (flat real mode, restarts, beeps, the board queries) is the utility's
// own code. A backend (the virtual PC in vpc/, the real-mode DOS program in
// dos/) defines `MachineImpl` and the member functions below; nothing else
// in `src/` touches the host.
//
// Freestanding: no exceptions, no heap, no library beyond <cstdint>.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

// A real-mode far pointer: linear address = seg * 16 + off.
struct FarPtr {
  uint16_t seg = 0;
  uint16_t off = 0;

  constexpr uint32_t Linear() const { return (uint32_t{seg} << 4) + off; }
  // The same byte reached with the smallest offset, so that up to 0xFFF0
  // further bytes are addressable without crossing the segment.
  constexpr FarPtr Normalized() const {
    const uint32_t lin = Linear();
    return FarPtr{static_cast<uint16_t>(lin >> 4), static_cast<uint16_t>(lin & 0xF)};
  }
  constexpr FarPtr Plus(uint32_t n) const {
    const uint32_t lin = Linear() + n;
    return FarPtr{static_cast<uint16_t>(lin >> 4), static_cast<uint16_t>(lin & 0xF)};
  }
};

// The general registers as a BIOS interrupt sees them.
struct Regs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
  uint16_t es = 0;
  bool carry = false;

  constexpr uint16_t ax() const { return static_cast<uint16_t>(eax); }
  constexpr uint8_t al() const { return static_cast<uint8_t>(eax); }
  constexpr uint8_t ah() const { return static_cast<uint8_t>(eax >> 8); }
  constexpr uint16_t bx() const { return static_cast<uint16_t>(ebx); }
  constexpr uint8_t bl() const { return static_cast<uint8_t>(ebx); }
  constexpr uint8_t bh() const { return static_cast<uint8_t>(ebx >> 8); }
  constexpr uint16_t cx() const { return static_cast<uint16_t>(ecx); }
  constexpr uint8_t cl() const { return static_cast<uint8_t>(ecx); }
  constexpr uint8_t ch() const { return static_cast<uint8_t>(ecx >> 8); }
  constexpr uint16_t dx() const { return static_cast<uint16_t>(edx); }
  constexpr uint8_t dl() const { return static_cast<uint8_t>(edx); }
  constexpr uint8_t dh() const { return static_cast<uint8_t>(edx >> 8); }

  constexpr void set_ax(uint16_t v) { eax = (eax & 0xFFFF0000u) | v; }
  constexpr void set_al(uint8_t v) { eax = (eax & 0xFFFFFF00u) | v; }
  constexpr void set_ah(uint8_t v) { eax = (eax & 0xFFFF00FFu) | (uint32_t{v} << 8); }
  constexpr void set_bx(uint16_t v) { ebx = (ebx & 0xFFFF0000u) | v; }
  constexpr void set_bh(uint8_t v) { ebx = (ebx & 0xFFFF00FFu) | (uint32_t{v} << 8); }
  constexpr void set_bl(uint8_t v) { ebx = (ebx & 0xFFFFFF00u) | v; }
  constexpr void set_cx(uint16_t v) { ecx = (ecx & 0xFFFF0000u) | v; }
  constexpr void set_cl(uint8_t v) { ecx = (ecx & 0xFFFFFF00u) | v; }
  constexpr void set_ch(uint8_t v) { ecx = (ecx & 0xFFFF00FFu) | (uint32_t{v} << 8); }
  constexpr void set_dx(uint16_t v) { edx = (edx & 0xFFFF0000u) | v; }
  constexpr void set_dl(uint8_t v) { edx = (edx & 0xFFFFFF00u) | v; }
  constexpr void set_dh(uint8_t v) { edx = (edx & 0xFFFF00FFu) | (uint32_t{v} << 8); }
};

struct CpuidResult {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// EFLAGS bits the utility tests.
inline constexpr uint32_t kFlagInterrupt = 1u << 9;
inline constexpr uint32_t kFlagId = 1u << 21;
// CR0 and machine status word: protection enable.
inline constexpr uint32_t kCr0ProtectionEnable = 1u << 0;

// DOS file handles and results. A negative result is minus the DOS error
// code (2 file not found, 3 path not found, 4 too many open files, 5 access
// denied, 6 invalid handle, 8 insufficient memory, 15 invalid drive, ...).
using FileHandle = int16_t;

enum class OpenMode : uint8_t {
  kReadOnly,  // existing file, binary, read only
  kCreate,    // create or truncate, binary, read-write
};

enum class SeekOrigin : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

struct DosDateTime {
  uint16_t year = 1980;  // full year
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// One directory entry found by a wildcard search.
struct FindData {
  char name[13] = {};  // 8.3 name, upper case, zero-terminated
  uint32_t size = 0;
  uint32_t cookie = 0;  // the backend's position in the search
};

// The first 32 bytes of the program's code segment are the data of the mode
// switch routine (the descriptor table and its register image); the
// start-up code reserves them.
inline constexpr uint16_t kSwitchDataOffset = 0x0000;
inline constexpr uint16_t kSwitchDataSize = 32;

struct MachineImpl;  // defined by each backend

class Machine {
 public:
  explicit Machine(MachineImpl& impl) : impl_(impl) {}
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- Processor -----------------------------------------------------------
  CpuidResult Cpuid(uint32_t leaf);
  uint64_t Rdmsr(uint32_t msr);
  uint32_t ReadEflags();             // PUSHFD / POP
  void WriteEflags(uint32_t value);  // PUSH / POPFD (ID, IF, bits 12-15)
  uint16_t ReadFlags16();            // PUSHF / POP (the 16-bit view, for pre-386 tests)
  void WriteFlags16(uint16_t value);
  // PUSH SP then POP into another register: the value that was pushed.
  uint16_t PushSpValue();
  uint16_t ReadSp();
  uint16_t Smsw();
  uint32_t ReadCr0();
  void WriteCr0(uint32_t value);
  // LGDT from the 6-byte table register image at `image` (limit, linear base).
  void Lgdt(FarPtr image);
  // A short jump to the next instruction: flushes the prefetch queue after a
  // mode change.
  void ShortJump();
  uint16_t ReadCs();
  void Cli();
  void Sti();  // nothing calls it yet: the saved flags bring interrupts back
  // HLT: returns at the next interrupt when interrupts are enabled; with
  // interrupts disabled the processor never wakes.
  void Hlt();

  // --- I/O ports -----------------------------------------------------------
  uint8_t In8(uint16_t port);
  void Out8(uint16_t port, uint8_t value);
  uint32_t In32(uint16_t port);  // nothing calls it yet (PCI configuration reads)
  void Out32(uint16_t port, uint32_t value);

  // --- Memory --------------------------------------------------------------
  // Loads ES. In real mode only the base changes (selector * 16); in
  // protected mode the descriptor is taken from the loaded table, limit
  // included. The limit survives later real-mode loads.
  //
  // ES across calls: this ES is the accessors' own. The utility loads it
  // before the accesses it makes (the physical-memory accessors load it
  // every time) and assumes nothing of its value after any other call; a
  // backend keeps its descriptor cache, the 4 GB limit of flat real mode
  // included, across DOS, BIOS and far calls. Compiled code needs the
  // processor's ES equal to DS for its string instructions, so a real-mode
  // backend may hold this ES in another segment register: dos/ uses FS, and
  // gives the processor's ES the flat limit too, for FarCall's callee (the
  // BIOS Service API takes ES = 0, flat).
  void LoadEs(uint16_t selector);
  // Accesses through ES with a 32-bit offset (address-size prefix). An
  // offset beyond the ES limit is a processor fault.
  uint8_t EsRead8(uint32_t offset);
  uint16_t EsRead16(uint32_t offset);
  uint32_t EsRead32(uint32_t offset);
  void EsWrite8(uint32_t offset, uint8_t value);
  void EsWrite16(uint32_t offset, uint16_t value);
  void EsWrite32(uint32_t offset, uint32_t value);
  // Conventional memory through a real-mode far pointer (within 1 MB + 64 KB).
  uint8_t FarRead8(FarPtr p);
  void FarWrite8(FarPtr p, uint8_t value);

  // Far call with three 32-bit arguments pushed right to left (C order):
  // entry(a0, a1, a2).
  void FarCall(FarPtr entry, uint32_t a0, uint32_t a1, uint32_t a2);
  // Far jump; never comes back (the reset vector, for instance).
  [[noreturn]] void FarJump(FarPtr target);

  // --- BIOS interrupts -----------------------------------------------------
  void Int10(Regs& regs);  // video
  void Int15(Regs& regs);  // system and board services
  void Int2F(Regs& regs);  // DOS's multiplex: the XMS driver's presence and entry
  // Far call of an XMS driver's entry with AX (the function), BX, CX and DX
  // in and out, their upper halves too.
  void XmsCall(FarPtr entry, Regs& regs);

  // --- DOS -----------------------------------------------------------------
  // Names are DOS names (drive, path, 8.3), zero-terminated.
  FileHandle DosOpen(const char* name, OpenMode mode);          // handle or -error
  int32_t DosRead(FileHandle h, void* buffer, uint16_t count);  // bytes or -error
  int32_t DosReadFar(FileHandle h, FarPtr buffer, uint16_t count);
  int32_t DosWrite(FileHandle h, const void* buffer, uint16_t count);
  int32_t DosSeek(FileHandle h, int32_t offset, SeekOrigin origin);  // new position or -error
  int16_t DosClose(FileHandle h);                                    // 0 or -error
  bool DosExists(const char* name);
  int16_t DosDelete(const char* name);  // 0 or -error; nothing calls it yet
  // Wildcard search (`*` and `?`); 0 and fills `found`, or -error when none.
  // One search at a time: a FindFirst ends the search before it (DOS keeps
  // a search's state in one transfer area). Nothing calls them yet; the
  // microcode files are found with them.
  int16_t DosFindFirst(const char* pattern, FindData& found);
  int16_t DosFindNext(FindData& found);
  // Runs a program and waits for it: its return code (0-255), or -error when
  // it could not be run. `args` is the command tail, without the name.
  int32_t DosExec(const char* program, const char* args);
  // One line from standard input, without its line end, zero-terminated;
  // the number of characters stored (0 at end of input).
  uint16_t DosReadLine(char* buffer, uint16_t capacity);
  void DosWriteStdout(const char* text, size_t length);
  void DosWriteStderr(const char* text, size_t length);
  // The error of the last DOS call that failed (0 when none did) and DOS's
  // text for an error code, as the C library's error report prints it.
  int16_t DosLastError();
  const char* DosErrorText(int16_t error);
  DosDateTime DosGetDateTime();
  // Allocates conventional memory: the segment of the block, or 0.
  uint16_t DosAllocate(uint16_t paragraphs);
  [[noreturn]] void DosExit(uint8_t code);

 private:
  MachineImpl& impl_;
};

}  // namespace machine

#if defined(ROMSMITH_REAL_MODE)
#include "machine/real_mode.h"
#endif
