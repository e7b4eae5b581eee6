// The emulated processor and its monitor. Unicorn runs the program's
// instructions over the board's memory; what a real board does outside the
// processor is served here, each at the point where the program reaches it:
//
//   IN, OUT          the device models behind the I/O bus
//   CPUID, RDMSR     the board's processor (vpc::Cpu)
//   INT 10h, 15h     the board firmware, at register level
//   INT 20h, 21h     DOS (DosServices); a DOS executable that EXEC starts
//                    runs on this processor in the same memory, as DOS runs
//                    a child, and its end returns to its parent
//   HLT              the next timer tick, or power-off with interrupts off
//   code in the ROM  the BIOS Service API's entry, the reset vector
//   code above the program
//                    the plug-in API's entry (DOS hands out that memory)
//
// Everything else stops the run with status 250 and a reason that names the
// instruction and its address: processor exceptions, invalid opcodes, other
// interrupts, a write to the ROM area, code anywhere else outside RAM.
#include "vpc/x86/x86_run.h"

#include <unicorn/unicorn.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>

#include "vpc/cpu.h"
#include "vpc/dos/dos.h"
#include "vpc/dos/xms_driver.h"
#include "vpc/firmware/bios_api.h"
#include "vpc/firmware/board_firmware.h"
#include "vpc/firmware/video.h"
#include "vpc/io_bus.h"
#include "vpc/pc.h"
#include "vpc/run_frame.h"
#include "vpc/x86/dos_program.h"
#include "vpc/x86/dos_services.h"
#include "vpc/x86/segment_limits.h"

namespace vpc {

namespace {

constexpr uint32_t kRomStart = 0xC0000;
constexpr uint32_t kRomEnd = 0x100000;
constexpr uint64_t kAddressSpace = 0x100000000ull;
constexpr uint32_t kEflagsCarry = 1u << 0;
// DOS's error for an executable it cannot load.
constexpr int32_t kInvalidFormat = 11;

// A program's path as DOS puts it into the environment.
std::string DosPath(const std::string& name) {
  if (name.size() >= 2 && name[1] == ':') return name;
  return "C:\\" + name;
}
constexpr uint32_t kEflagsDirection = 1u << 10;

std::string Hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, v);
  return text;
}

std::string At(uint16_t cs, uint16_t ip) { return Hex(cs, 4) + ":" + Hex(ip, 4); }

bool IsPrefix(uint8_t b) {
  switch (b) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0xF0:
    case 0xF2:
    case 0xF3: return true;
    default: return false;
  }
}

// Two-byte opcodes (0F xx) whose meaning depends on the board: RDMSR
// always, and under a memory manager the ones virtual-8086 mode refuses or
// answers differently.
enum class Special { kNone, kRdmsr, kSystem0F01, kMovFromCr, kMovToCr };

Special SpecialOf(uint8_t second) {
  switch (second) {
    case 0x32: return Special::kRdmsr;
    case 0x01: return Special::kSystem0F01;
    case 0x20: return Special::kMovFromCr;
    case 0x22: return Special::kMovToCr;
    default: return Special::kNone;
  }
}

const char* ExceptionName(uint32_t vector) {
  switch (vector) {
    case 0: return "divide error";
    case 1: return "debug exception";
    case 3: return "breakpoint";
    case 4: return "overflow";
    case 5: return "bound range exceeded";
    case 6: return "invalid opcode";
    case 7: return "no coprocessor";
    case 8: return "double fault";
    case 10: return "invalid TSS";
    case 11: return "segment not present";
    case 12: return "stack fault";
    case 13: return "general protection fault";
    case 14: return "page fault";
    case 16: return "coprocessor error";
    case 17: return "alignment check";
    default: return "processor exception";
  }
}

// The registers a switch between programs sets: the lower halves of the
// general registers, the segments but FS and GS, IP and the flags. What DOS
// does not touch (FS, GS, the upper halves) stays as the program before left
// it.
struct ProgramRegisters {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, sp = 0;
  uint16_t cs = 0, ip = 0, ss = 0, ds = 0, es = 0;
  uint32_t eflags = 0;
};

class Emulator {
 public:
  // `psp` is the program's; a program that a host program started
  // (`returns`) gives its exit code back from Run instead of ending the run.
  Emulator(Pc& pc, const x86::DosProgram& program, const x86::LoadedProgram& loaded, uint16_t psp,
           bool returns, const X86Options& options);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Runs until the program ends: its exit code when it returns, otherwise
  // the ending is thrown as an EndingSignal.
  int Run();

 private:
  enum class Stop { kNone, kRomCode, kPluginCode, kSpecial, kAllocated, kSwitch, kReturned };

  // A program whose child runs: what DOS keeps of it until the child ends.
  struct Parent {
    x86::DosServices::Process process;
    ProgramRegisters regs;  // at its EXEC call
    std::string program, tail;
  };

  uint32_t Reg(int id) const {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
  }
  void SetReg(int id, uint32_t v) { uc_reg_write(uc_, id, &v); }
  uint16_t Cs() const { return static_cast<uint16_t>(Reg(UC_X86_REG_CS)); }
  uint16_t Ip() const { return static_cast<uint16_t>(Reg(UC_X86_REG_EIP)); }
  void JumpTo(uint16_t cs, uint16_t ip) {
    SetReg(UC_X86_REG_CS, cs);
    SetReg(UC_X86_REG_EIP, ip);
  }
  uint16_t StackWord(uint32_t offset) const {
    const uint32_t ss = Reg(UC_X86_REG_SS), sp = Reg(UC_X86_REG_SP);
    return pc_.ReadLinear16((ss << 4) + ((sp + offset) & 0xFFFF));
  }
  uint32_t StackDword(uint32_t offset) const {
    return StackWord(offset) | (uint32_t{StackWord(offset + 2)} << 16);
  }
  // The devices see the interrupt flag of the processor model (the CMOS
  // logs it): it follows the emulated processor's.
  void ShareInterruptFlag() {
    if ((Reg(UC_X86_REG_EFLAGS) & machine::kFlagInterrupt) != 0) {
      pc_.cpu().Sti();
    } else {
      pc_.cpu().Cli();
    }
  }
  void SetCarry(bool carry) {
    const uint32_t flags = Reg(UC_X86_REG_EFLAGS);
    SetReg(UC_X86_REG_EFLAGS, carry ? flags | kEflagsCarry : flags & ~kEflagsCarry);
  }
  // The registers that an interrupt service takes and gives back, into and
  // out of the register set of the service (the firmware's or DOS's).
  template <typename Registers>
  void LoadServiceRegisters(Registers& r) const {
    r.eax = Reg(UC_X86_REG_EAX);
    r.ebx = Reg(UC_X86_REG_EBX);
    r.ecx = Reg(UC_X86_REG_ECX);
    r.edx = Reg(UC_X86_REG_EDX);
    r.esi = Reg(UC_X86_REG_ESI);
    r.edi = Reg(UC_X86_REG_EDI);
    r.es = static_cast<uint16_t>(Reg(UC_X86_REG_ES));
    r.carry = (Reg(UC_X86_REG_EFLAGS) & kEflagsCarry) != 0;
  }
  template <typename Registers>
  void StoreServiceRegisters(const Registers& r) {
    SetReg(UC_X86_REG_EAX, r.eax);
    SetReg(UC_X86_REG_EBX, r.ebx);
    SetReg(UC_X86_REG_ECX, r.ecx);
    SetReg(UC_X86_REG_EDX, r.edx);
    SetReg(UC_X86_REG_ESI, r.esi);
    SetReg(UC_X86_REG_EDI, r.edi);
    SetReg(UC_X86_REG_ES, r.es);
    SetCarry(r.carry);
  }
  // Where the processor stopped for the monitor, as CS:IP.
  machine::FarPtr StopSite() const {
    const uint16_t cs = Cs();
    return machine::FarPtr{cs, static_cast<uint16_t>(stop_at_ - (uint32_t{cs} << 4))};
  }
  // The instruction bytes at an address, for a reason that names them.
  std::string BytesAt(uint32_t linear) const;
  std::string Where(uint16_t cs, uint16_t ip) const {
    return At(cs, ip) + " (bytes " + BytesAt((uint32_t{cs} << 4) + ip) + ")";
  }

  // Runs a piece of the monitor inside a hook: an ending stops the processor
  // and is kept for Run.
  template <typename F>
  void Guard(F&& f) {
    try {
      f();
    } catch (const EndingSignal& signal) {
      ending_ = signal.ending;
      uc_emu_stop(uc_);
    } catch (const std::exception& e) {
      try {
        pc_.Fault(std::string("the virtual PC failed: ") + e.what());
      } catch (const EndingSignal& signal) {
        ending_ = signal.ending;
      }
      uc_emu_stop(uc_);
    }
  }
  void StopAt(Stop why, uint64_t address) {
    stop_ = why;
    stop_at_ = static_cast<uint32_t>(address);
    uc_emu_stop(uc_);
  }

  ProgramRegisters SaveRegisters() const;
  void SwitchTo(const ProgramRegisters& r);
  // EXEC of a DOS executable and the end of a program (DosServices).
  int32_t StartChild(const std::string& program, const std::vector<uint8_t>& file,
                     const std::string& tail, uint16_t environment);
  void EndProgram(uint8_t code);

  void Map();
  // Code in memory that DOS handed out can only be what the program loaded
  // there: the plug-in. (A hook on a range makes Unicorn watch writes to
  // it, so the program's own memory is left out.)
  void WatchAllocated(uint32_t begin, uint32_t end);
  void AddHooks(bool strict);
  std::vector<uint32_t> SpecialSites(const x86::DosProgram& program, uint32_t image_start) const;
  void HookSite(uint32_t linear);

  // Hooks.
  void Count(X86Counts& counts);
  static void OnInterrupt(uc_engine*, uint32_t vector, void* self);
  static uint32_t OnIn(uc_engine*, uint32_t port, int size, void* self);
  static void OnOut(uc_engine*, uint32_t port, int size, uint32_t value, void* self);
  static int OnCpuid(uc_engine*, void* self);
  static bool OnInvalid(uc_engine*, void* self);
  static void OnRomCode(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void OnBlock(uc_engine*, uint64_t address, uint32_t size, void* self);
  // Every so many blocks: a signal, or a program that has taken no virtual
  // time for as long as the power-off time in host time, ends the run.
  void LookUp();
  static void OnPluginCode(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void OnSpecialSite(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void OnOlderProcessor(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void OnStrictInstruction(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void OnStrictAccess(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value,
                             void* self);
  static bool OnRomWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value,
                         void* self);
  static uint64_t OnAbsentRead(uc_engine*, uint64_t, unsigned size, void*);
  static void OnAbsentWrite(uc_engine*, uint64_t, unsigned, uint64_t, void*) {}

  void Interrupt(uint32_t vector);
  void BiosCall(uint32_t vector);
  void DosCall();
  // After a stop of our own: what the program reached.
  void AtRomCode();
  void AtPluginCode();
  void AtSpecial();
  void CallApi(machine::FarPtr entry);
  void CallXms(machine::FarPtr entry);
  // A machine that faults again and again (real mode vectors #GP through
  // INT 0Dh, the IRQ5 vector) until it is switched off.
  [[noreturn]] void Hang();
  std::array<uint16_t, x86::kSegmentRegisters> Selectors() const;
  void Halted();
  [[noreturn]] void Stopped(uc_err error);

  Pc& pc_;
  uc_engine* uc_ = nullptr;
  std::vector<uc_hook> hooks_;
  x86::DosServices dos_;
  std::optional<Ending> ending_;
  Stop stop_ = Stop::kNone;
  uint32_t stop_at_ = 0;
  // For LookUp: blocks run, and since when the virtual clock stands still.
  uint32_t blocks_ = 0;
  uint64_t still_at_us_ = 0;
  std::chrono::steady_clock::time_point still_since_ = std::chrono::steady_clock::now();
  // A site that turned out to be an ordinary instruction, run once without
  // stopping.
  std::optional<uint32_t> skip_site_;
  std::pair<uint32_t, uint32_t> allocated_;  // a block to watch, once the processor stops
  bool v86_;
  X86Cpu generation_;
  bool returns_;
  int exit_code_ = 0;
  std::vector<Parent> parents_;
  // The program to switch to once the processor stops, and the sites of a
  // child's image to watch.
  ProgramRegisters next_;
  std::vector<uint32_t> next_sites_;
  // --x86-strict: the descriptor caches, and the instruction that runs now
  // with the segments its data accesses may go through.
  std::optional<x86::SegmentShadow> shadow_;
  uint32_t instruction_at_ = 0;
  x86::DataSegments instruction_segments_;
};

Emulator::Emulator(Pc& pc, const x86::DosProgram& program, const x86::LoadedProgram& loaded,
                   uint16_t psp, bool returns, const X86Options& options)
    : pc_(pc),
      dos_(pc, psp, loaded.end_segment,
           [this](uint32_t begin, uint32_t end) {
             allocated_ = {begin, end};
             StopAt(Stop::kAllocated, 0);
           },
           {[this](const std::string& program, const std::vector<uint8_t>& file,
                   const std::string& tail,
                   uint16_t environment) { return StartChild(program, file, tail, environment); },
            [this](uint8_t code) { EndProgram(code); }}),
      v86_(pc.board().config.v86_mode),
      generation_(options.cpu),
      returns_(returns) {
  if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc_) != UC_ERR_OK)
    throw std::runtime_error("the emulated processor could not be created");
  Map();
  AddHooks(options.strict);
  if (options.counts != nullptr) Count(*options.counts);
  for (uint32_t site : SpecialSites(program, loaded.image_start)) HookSite(site);
  const x86::StartRegisters& r = loaded.regs;
  SetReg(UC_X86_REG_DS, r.ds);
  SetReg(UC_X86_REG_ES, r.es);
  SetReg(UC_X86_REG_SS, r.ss);
  SetReg(UC_X86_REG_ESP, r.sp);
  SetReg(UC_X86_REG_EFLAGS, pc_.cpu().ReadEflags());
  JumpTo(r.cs, r.ip);
  if (options.strict) shadow_.emplace(Selectors());
}

std::array<uint16_t, x86::kSegmentRegisters> Emulator::Selectors() const {
  static const int kIds[] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS,
                             UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};
  std::array<uint16_t, x86::kSegmentRegisters> s{};
  for (size_t r = 0; r < s.size(); ++r) s[r] = static_cast<uint16_t>(Reg(kIds[r]));
  return s;
}

Emulator::~Emulator() {
  if (uc_) uc_close(uc_);
}

void Emulator::Map() {
  PhysicalMemory& memory = pc_.memory();
  uint8_t* ram = memory.BackRamContiguously();
  const uint64_t ram_size = memory.ram_bytes();
  // RAM, the ROM area read-only within it, and nothing (0xFF) above it.
  uc_err e = uc_mem_map_ptr(uc_, 0, kRomStart, UC_PROT_ALL, ram);
  if (e == UC_ERR_OK)
    e = uc_mem_map_ptr(uc_, kRomStart, kRomEnd - kRomStart, UC_PROT_READ | UC_PROT_EXEC,
                       ram + kRomStart);
  if (e == UC_ERR_OK)
    e = uc_mem_map_ptr(uc_, kRomEnd, ram_size - kRomEnd, UC_PROT_ALL, ram + kRomEnd);
  if (e == UC_ERR_OK && ram_size < kAddressSpace)
    e = uc_mmio_map(uc_, ram_size, kAddressSpace - ram_size, &OnAbsentRead, this, &OnAbsentWrite,
                    this);
  if (e != UC_ERR_OK)
    throw std::runtime_error(std::string("memory could not be mapped: ") + uc_strerror(e));
}

void Emulator::Count(X86Counts& counts) {
  uc_hook h;
  auto* instruction =
      +[](uc_engine*, uint64_t, uint32_t, void* c) { ++static_cast<X86Counts*>(c)->instructions; };
  auto* store = +[](uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* c) {
    ++static_cast<X86Counts*>(c)->stores;
  };
  if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(instruction), &counts, 1, 0) !=
          UC_ERR_OK ||
      uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(store), &counts, 1, 0) !=
          UC_ERR_OK)
    throw std::runtime_error("the counting hooks could not be set");
}

void Emulator::AddHooks(bool strict) {
  auto add = [](uc_err e) {
    if (e != UC_ERR_OK)
      throw std::runtime_error(std::string("a hook could not be set: ") + uc_strerror(e));
  };
  uc_hook h;
  add(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0));
  add(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&OnIn), this, 1, 0,
                  UC_X86_INS_IN));
  add(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&OnOut), this, 1, 0,
                  UC_X86_INS_OUT));
  add(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&OnCpuid), this, 1, 0,
                  UC_X86_INS_CPUID));
  add(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&OnInvalid), this, 1, 0));
  add(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(&OnRomWrite), this,
                  kRomStart, kRomEnd - 1));
  add(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&OnRomCode), this, kRomStart,
                  kRomEnd - 1));
  add(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&OnBlock), this, 1, 0));
  if (generation_ != X86Cpu::k80386)
    add(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&OnOlderProcessor), this, 1, 0));
  if (strict) {
    add(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&OnStrictInstruction), this, 1,
                    0));
    add(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(&OnStrictAccess), this, 1, 0));
  }
}

std::vector<uint32_t> Emulator::SpecialSites(const x86::DosProgram& program,
                                             uint32_t image_start) const {
  // The board-dependent instructions of the program's image, wherever the
  // opcode bytes stand (a hook where no instruction starts never fires).
  std::vector<uint32_t> sites;
  const std::vector<uint8_t>& b = program.image;
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    if (b[i] != 0x0F) continue;
    const Special s = SpecialOf(b[i + 1]);
    if (s == Special::kNone || (s != Special::kRdmsr && !v86_)) continue;
    size_t start = i;
    sites.push_back(image_start + static_cast<uint32_t>(start));
    while (start > 0 && i - start < 4 && IsPrefix(b[start - 1]))
      sites.push_back(image_start + static_cast<uint32_t>(--start));
  }
  return sites;
}

void Emulator::WatchAllocated(uint32_t begin, uint32_t end) {
  uc_hook h;
  if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&OnPluginCode), this, begin,
                  end - 1) != UC_ERR_OK)
    throw std::runtime_error("a hook could not be set");
}

void Emulator::HookSite(uint32_t linear) {
  uc_hook h;
  if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&OnSpecialSite), this, linear,
                  linear) != UC_ERR_OK)
    throw std::runtime_error("a hook could not be set");
}

std::string Emulator::BytesAt(uint32_t linear) const {
  std::string text;
  for (uint32_t i = 0; i < 6; ++i) {
    if (i) text += ' ';
    text += Hex(pc_.ReadLinear8(linear + i), 2);
  }
  return text;
}

// --- Hooks -----------------------------------------------------------------

void Emulator::OnInterrupt(uc_engine*, uint32_t vector, void* self) {
  auto* e = static_cast<Emulator*>(self);
  e->Guard([&] { e->Interrupt(vector); });
}

uint32_t Emulator::OnIn(uc_engine*, uint32_t port, int size, void* self) {
  auto* e = static_cast<Emulator*>(self);
  uint32_t value = 0xFFFFFFFFu;
  e->Guard([&] {
    e->ShareInterruptFlag();
    IoBus& io = e->pc_.io();
    const auto p = static_cast<uint16_t>(port);
    value = size == 1 ? io.In8(p) : size == 2 ? io.In16(p) : io.In32(p);
  });
  return value;
}

void Emulator::OnOut(uc_engine*, uint32_t port, int size, uint32_t value, void* self) {
  auto* e = static_cast<Emulator*>(self);
  e->Guard([&] {
    e->ShareInterruptFlag();
    IoBus& io = e->pc_.io();
    const auto p = static_cast<uint16_t>(port);
    if (size == 1) {
      io.Out8(p, static_cast<uint8_t>(value));
    } else if (size == 2) {
      io.Out16(p, static_cast<uint16_t>(value));
    } else {
      io.Out32(p, value);
    }
  });
}

int Emulator::OnCpuid(uc_engine*, void* self) {
  auto* e = static_cast<Emulator*>(self);
  e->Guard([&] {
    const machine::CpuidResult r = e->pc_.cpu().Cpuid(e->Reg(UC_X86_REG_EAX));
    e->SetReg(UC_X86_REG_EAX, r.eax);
    e->SetReg(UC_X86_REG_EBX, r.ebx);
    e->SetReg(UC_X86_REG_ECX, r.ecx);
    e->SetReg(UC_X86_REG_EDX, r.edx);
  });
  return 1;  // the board's answer stands
}

bool Emulator::OnInvalid(uc_engine*, void* self) {
  auto* e = static_cast<Emulator*>(self);
  e->Guard([&] { e->pc_.Fault("invalid opcode at " + e->Where(e->Cs(), e->Ip())); });
  return false;
}

// A program that never touches a port nor takes an interrupt would never
// reach the monitor: so the blocks it runs are counted, and now and then the
// monitor looks up.
void Emulator::OnBlock(uc_engine*, uint64_t, uint32_t, void* self) {
  auto* e = static_cast<Emulator*>(self);
  if ((++e->blocks_ & 0xFFFF) == 0) [[unlikely]]
    e->Guard([&] { e->LookUp(); });
}

void Emulator::LookUp() {
  pc_.CheckInterrupt();
  const auto now = std::chrono::steady_clock::now();
  if (pc_.clock().now_us() != still_at_us_) {
    still_at_us_ = pc_.clock().now_us();
    still_since_ = now;
    return;
  }
  if (now - still_since_ >= std::chrono::duration<double>(pc_.options().power_off_after_seconds))
    pc_.PowerOffSpinning();
}

void Emulator::OnRomCode(uc_engine*, uint64_t address, uint32_t, void* self) {
  static_cast<Emulator*>(self)->StopAt(Stop::kRomCode, address);
}

void Emulator::OnPluginCode(uc_engine*, uint64_t address, uint32_t, void* self) {
  static_cast<Emulator*>(self)->StopAt(Stop::kPluginCode, address);
}

void Emulator::OnSpecialSite(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* e = static_cast<Emulator*>(self);
  if (e->skip_site_ == address) {
    e->skip_site_.reset();
    return;
  }
  e->StopAt(Stop::kSpecial, address);
}

// Before each instruction on an 8086 or 80286: FLAGS bits 12-15 as that
// processor has them, and an instruction it does not have stops the run
// (the 80286 raises invalid opcode; the 8086 would run something else).
void Emulator::OnOlderProcessor(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* e = static_cast<Emulator*>(self);
  e->Guard([&] {
    const bool is_8086 = e->generation_ == X86Cpu::k8086;
    const uint32_t flags = e->Reg(UC_X86_REG_EFLAGS);
    const uint32_t held = is_8086 ? flags | 0xF000u : flags & ~0xF000u;
    if (held != flags) e->SetReg(UC_X86_REG_EFLAGS, held);
    auto at = static_cast<uint32_t>(address);
    for (int n = 0;
         n < 4 && IsPrefix(e->pc_.ReadLinear8(at)) && (e->pc_.ReadLinear8(at) & 0xFC) != 0x64; ++n)
      ++at;
    const uint8_t op = e->pc_.ReadLinear8(at), next = e->pc_.ReadLinear8(at + 1);
    const bool unknown =
        is_8086
            ? op == 0x0F || (op >= 0x60 && op <= 0x6F) || (op & 0xFE) == 0xC0 || (op & 0xFE) == 0xC8
            : (op & 0xFC) == 0x64 || (op == 0x0F && next > 0x06) || (op == 0x0F && next == 4);
    if (unknown) {
      // EIP is not up to date inside a code hook; the address is.
      const uint16_t cs = e->Cs();
      const auto ip = static_cast<uint16_t>(address - (uint32_t{cs} << 4));
      e->pc_.Fault(std::string(is_8086 ? "an 8086" : "an 80286") + " has no instruction " +
                   e->Where(cs, ip));
    }
  });
}

// Before each instruction under --x86-strict: the segment loads of the
// instruction before, and where this one's data accesses may go.
void Emulator::OnStrictInstruction(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* e = static_cast<Emulator*>(self);
  e->Guard([&] {
    const bool protected_mode = (e->Reg(UC_X86_REG_CR0) & machine::kCr0ProtectionEnable) != 0;
    uc_x86_mmr gdtr{};
    if (protected_mode) uc_reg_read(e->uc_, UC_X86_REG_GDTR, &gdtr);
    e->shadow_->Catch(e->Selectors(), protected_mode, static_cast<uint32_t>(gdtr.base),
                      [e](uint32_t linear) {
                        uint64_t d = 0;
                        for (uint32_t i = 0; i < 8; ++i)
                          d |= uint64_t{e->pc_.ReadLinear8(linear + i)} << (8 * i);
                        return d;
                      });
    std::array<uint8_t, 16> code{};
    if (uc_mem_read(e->uc_, address, code.data(), code.size()) != UC_ERR_OK) code.fill(0x90);
    e->instruction_at_ = static_cast<uint32_t>(address);
    e->instruction_segments_ = x86::DataSegmentsOf(code);
  });
}

void Emulator::OnStrictAccess(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t,
                              void* self) {
  auto* e = static_cast<Emulator*>(self);
  const std::optional<std::string> breach = e->shadow_->Check(
      e->instruction_segments_, static_cast<uint32_t>(address), static_cast<uint32_t>(size));
  if (!breach) return;
  e->Guard([&] {
    const uint16_t cs = e->Cs();
    const auto ip = static_cast<uint16_t>(e->instruction_at_ - (uint32_t{cs} << 4));
    e->pc_.Fault(*breach + " at " + e->Where(cs, ip));
  });
}

bool Emulator::OnRomWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t,
                          void* self) {
  auto* e = static_cast<Emulator*>(self);
  e->Guard([&] {
    e->pc_.Fault("write of " + std::to_string(size) + " bytes to the ROM area at " +
                 Hex(static_cast<uint32_t>(address), 5) + " by the instruction at " +
                 e->Where(e->Cs(), e->Ip()));
  });
  return false;
}

uint64_t Emulator::OnAbsentRead(uc_engine*, uint64_t, unsigned size, void*) {
  return size >= 8 ? ~0ull : (1ull << (8 * size)) - 1;
}

// --- The monitor -------------------------------------------------------------

void Emulator::Interrupt(uint32_t vector) {
  ShareInterruptFlag();
  const uint16_t cs = Cs(), ip = Ip();
  const uint32_t linear = (uint32_t{cs} << 4) + ip;
  const bool software =
      ip >= 2 && pc_.ReadLinear8(linear - 2) == 0xCD && pc_.ReadLinear8(linear - 1) == vector;
  if (!software)
    pc_.Fault(std::string(ExceptionName(vector)) + " (vector " + std::to_string(vector) + ") at " +
              Where(cs, ip));
  switch (vector) {
    case 0x10:
    case 0x15:
    case 0x2F: BiosCall(vector); break;
    case 0x20: EndProgram(0); break;
    case 0x21: DosCall(); break;
    default:
      pc_.Fault("INT " + Hex(vector, 2) + "h at " + At(cs, static_cast<uint16_t>(ip - 2)) +
                ": the virtual PC serves INT 10h, 15h, 20h, 21h and 2Fh only");
  }
}

void Emulator::BiosCall(uint32_t vector) {
  machine::Regs r;
  LoadServiceRegisters(r);
  if (vector == 0x10) {
    pc_.video().Int10(r);
  } else if (vector == 0x2F) {
    pc_.xms().Int2F(r);
  } else {
    pc_.firmware().Int15(r);
  }
  StoreServiceRegisters(r);
}

void Emulator::DosCall() {
  x86::DosRegisters r;
  LoadServiceRegisters(r);
  r.ds = static_cast<uint16_t>(Reg(UC_X86_REG_DS));
  const std::string where = At(Cs(), static_cast<uint16_t>(Ip() - 2));
  dos_.Int21(r, where.c_str());
  StoreServiceRegisters(r);
}

// A far call of the API: the return address, then the three arguments.
// What the API asks of its caller beyond real mode and A20 (which Serve
// checks) is checked where a real API would trip over it, and a breach is
// logged with both addresses: the blocks are reached through ES's base (so
// ES other than 0 gives the API other bytes), and a direction flag set or
// an ES without the flat limit (known under --x86-strict) faults inside it.
void Emulator::CallApi(machine::FarPtr entry) {
  const uint16_t ret_ip = StackWord(0), ret_cs = StackWord(2);
  const uint32_t input = StackDword(4), output = StackDword(8), control = StackDword(12);
  const bool real_mode = (Reg(UC_X86_REG_CR0) & machine::kCr0ProtectionEnable) == 0;
  const auto es = static_cast<uint16_t>(Reg(UC_X86_REG_ES));
  auto breach = [&](const std::string& what) {
    pc_.log().Add(
        "api-contract", pc_.clock().now_us(),
        {{"breach", what}, {"entry", At(entry.seg, entry.off)}, {"caller", At(ret_cs, ret_ip)}});
  };
  uint32_t base = 0;
  if (real_mode && es != 0) {
    breach("ES = " + Hex(es, 4) + "h, not 0");
    base = uint32_t{es} << 4;
  }
  if (real_mode && shadow_ && (*shadow_)[x86::kEs].limit != 0xFFFFFFFFu) {
    breach("ES limit " + Hex((*shadow_)[x86::kEs].limit, 8) + "h, not flat");
    Hang();
  }
  if ((Reg(UC_X86_REG_EFLAGS) & kEflagsDirection) != 0) {
    breach("DF = 1");
    Hang();
  }
  pc_.api().Serve(entry, real_mode, input + base, output + base, control + base);
  // RETF: the caller removes the arguments.
  SetReg(UC_X86_REG_SP, (Reg(UC_X86_REG_SP) + 4) & 0xFFFF);
  JumpTo(ret_cs, ret_ip);
}

// A far call of the XMS driver: the registers in and out, then RETF.
void Emulator::CallXms(machine::FarPtr entry) {
  const uint16_t ret_ip = StackWord(0), ret_cs = StackWord(2);
  machine::Regs r;
  LoadServiceRegisters(r);
  pc_.xms().Call(entry, r);
  StoreServiceRegisters(r);
  SetReg(UC_X86_REG_SP, (Reg(UC_X86_REG_SP) + 4) & 0xFFFF);
  JumpTo(ret_cs, ret_ip);
}

void Emulator::Hang() {
  for (;;) pc_.AdvanceToNextTimerTick();
}

void Emulator::AtRomCode() {
  const machine::FarPtr at = StopSite();
  if (at.Linear() == 0xFFFF0) pc_.cpu().FarJump(at);  // a restart, cold or warm
  if (pc_.api().IsEntry(at)) return CallApi(at);
  if (pc_.xms().present() && at.Linear() == XmsDriver::kEntry.Linear()) return CallXms(at);
  pc_.Fault("the program reached " + At(at.seg, at.off) +
            " in the ROM area, where the virtual PC offers no code");
}

void Emulator::AtPluginCode() {
  const machine::FarPtr at = StopSite();
  if (pc_.api().IsEntry(at)) return CallApi(at);
  pc_.Fault("the program reached " + Where(at.seg, at.off) +
            " above its own image, where no BIOS Service API lies");
}

void Emulator::AtSpecial() {
  const machine::FarPtr site = StopSite();
  const uint16_t cs = site.seg;
  const uint16_t ip = site.off;
  uint32_t at = stop_at_;
  uint32_t length = 0;
  while (length < 4 && IsPrefix(pc_.ReadLinear8(at))) ++at, ++length;
  const Special s =
      pc_.ReadLinear8(at) == 0x0F ? SpecialOf(pc_.ReadLinear8(at + 1)) : Special::kNone;
  const uint8_t modrm = pc_.ReadLinear8(at + 2);
  const unsigned reg = (modrm >> 3) & 7;
  Cpu& cpu = pc_.cpu();
  auto resume_after = [&](uint32_t bytes) {
    JumpTo(cs, static_cast<uint16_t>(ip + length + bytes));
  };
  switch (s) {
    case Special::kRdmsr: {
      const uint64_t v = cpu.Rdmsr(Reg(UC_X86_REG_ECX));
      SetReg(UC_X86_REG_EAX, static_cast<uint32_t>(v));
      SetReg(UC_X86_REG_EDX, static_cast<uint32_t>(v >> 32));
      return resume_after(2);
    }
    case Special::kSystem0F01:
      if (v86_ && reg == 4) {  // SMSW: protection enable reads set
        if ((modrm >> 6) != 3) pc_.Fault("SMSW to memory at " + Where(cs, ip) + " is not modelled");
        static const int kRegs[] = {UC_X86_REG_AX, UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_BX,
                                    UC_X86_REG_SP, UC_X86_REG_BP, UC_X86_REG_SI, UC_X86_REG_DI};
        SetReg(kRegs[modrm & 7], cpu.Smsw());
        return resume_after(3);
      }
      if (v86_ && reg == 2) cpu.Lgdt(machine::FarPtr{});  // refused in virtual-8086 mode
      break;
    case Special::kMovFromCr:
      if (v86_) cpu.ReadCr0();  // refused in virtual-8086 mode
      break;
    case Special::kMovToCr:
      if (v86_) cpu.WriteCr0(0);  // refused in virtual-8086 mode
      break;
    case Special::kNone: break;
  }
  // Not one of ours after all: let the processor run it.
  JumpTo(cs, ip);
  skip_site_ = stop_at_;
}

ProgramRegisters Emulator::SaveRegisters() const {
  auto word = [&](int id) { return static_cast<uint16_t>(Reg(id)); };
  ProgramRegisters r;
  r.ax = word(UC_X86_REG_AX);
  r.bx = word(UC_X86_REG_BX);
  r.cx = word(UC_X86_REG_CX);
  r.dx = word(UC_X86_REG_DX);
  r.si = word(UC_X86_REG_SI);
  r.di = word(UC_X86_REG_DI);
  r.bp = word(UC_X86_REG_BP);
  r.sp = word(UC_X86_REG_SP);
  r.cs = Cs();
  r.ip = Ip();
  r.ss = word(UC_X86_REG_SS);
  r.ds = word(UC_X86_REG_DS);
  r.es = word(UC_X86_REG_ES);
  r.eflags = Reg(UC_X86_REG_EFLAGS);
  return r;
}

// A 16-bit register write keeps the upper half.
void Emulator::SwitchTo(const ProgramRegisters& r) {
  SetReg(UC_X86_REG_AX, r.ax);
  SetReg(UC_X86_REG_BX, r.bx);
  SetReg(UC_X86_REG_CX, r.cx);
  SetReg(UC_X86_REG_DX, r.dx);
  SetReg(UC_X86_REG_SI, r.si);
  SetReg(UC_X86_REG_DI, r.di);
  SetReg(UC_X86_REG_BP, r.bp);
  SetReg(UC_X86_REG_SS, r.ss);
  SetReg(UC_X86_REG_SP, r.sp);
  SetReg(UC_X86_REG_DS, r.ds);
  SetReg(UC_X86_REG_ES, r.es);
  SetReg(UC_X86_REG_EFLAGS, r.eflags);
  JumpTo(r.cs, r.ip);
}

// As DOS's EXEC: the child gets the largest free block (what is above the
// memory its parent holds), an environment and a PSP there, and runs from
// its entry with DS = ES = its PSP; the parent's registers wait for its end.
int32_t Emulator::StartChild(const std::string& program, const std::vector<uint8_t>& file,
                             const std::string& tail, uint16_t environment) {
  std::string error;
  const std::optional<x86::DosProgram> child = x86::ParseDosProgram(file, error);
  if (!child) return -kInvalidFormat;
  const uint16_t parent_psp = dos_.psp();
  if (environment == 0) environment = pc_.ReadLinear16(uint32_t{parent_psp} * 16 + 0x2C);
  x86::Placement placement =
      x86::ChildPlacement(pc_.dos().first_free_segment(), parent_psp,
                          x86::EnvironmentStrings(pc_.memory(), environment), DosPath(program));
  placement.terminate_cs = Cs();
  placement.terminate_ip = Ip();
  const std::optional<x86::LoadedProgram> loaded =
      x86::LoadDosProgram(pc_.memory(), *child, DosPath(program), tail, placement);
  if (!loaded) return -Dos::kNotEnoughMemory;
  Parent parent;
  parent.regs = SaveRegisters();
  parent.program = program;
  parent.tail = tail;
  parent.process = dos_.EnterChild(placement.psp, loaded->end_segment);
  parents_.push_back(std::move(parent));
  next_ = parents_.back().regs;
  next_.cs = loaded->regs.cs;
  next_.ip = loaded->regs.ip;
  next_.ss = loaded->regs.ss;
  next_.sp = loaded->regs.sp;
  next_.ds = loaded->regs.ds;
  next_.es = loaded->regs.es;
  next_.ax = 0;  // both FCBs' drives are valid
  next_.eflags |= machine::kFlagInterrupt;
  next_sites_ = SpecialSites(*child, loaded->image_start);
  StopAt(Stop::kSwitch, 0);
  return 0;
}

// A child's end returns to its parent behind its EXEC call, carry clear,
// with the registers DOS saved there.
void Emulator::EndProgram(uint8_t code) {
  if (parents_.empty()) {
    if (!returns_) pc_.End(EndingKind::kExit, code);
    exit_code_ = code;
    StopAt(Stop::kReturned, 0);
    return;
  }
  Parent parent = std::move(parents_.back());
  parents_.pop_back();
  dos_.ReturnToParent(parent.process, code);
  pc_.dos().LogExec(parent.program, parent.tail, code);
  next_ = parent.regs;
  next_.eflags &= ~kEflagsCarry;
  next_sites_.clear();
  StopAt(Stop::kSwitch, 0);
}

void Emulator::Halted() {
  // DOS runs programs with interrupts on; the timer tick wakes the processor.
  if ((Reg(UC_X86_REG_EFLAGS) & machine::kFlagInterrupt) == 0) pc_.PowerOffHalted();
  pc_.AdvanceToNextTimerTick();
}

void Emulator::Stopped(uc_err error) {
  const uint16_t cs = Cs(), ip = Ip();
  switch (error) {
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
      pc_.Fault("the program jumped to " + At(cs, ip) + ", beyond installed memory");
    case UC_ERR_INSN_INVALID: pc_.Fault("invalid opcode at " + Where(cs, ip));
    default:
      pc_.Fault(std::string("the emulated processor stopped at ") + At(cs, ip) + ": " +
                uc_strerror(error));
  }
}

int Emulator::Run() {
  for (;;) {
    stop_ = Stop::kNone;
    const uint32_t start = (uint32_t{Cs()} << 4) + Ip();
    const uc_err error = uc_emu_start(uc_, start, ~0ull, 0, 0);
    if (ending_) throw EndingSignal{*ending_};
    if (stop_ == Stop::kReturned) return exit_code_;
    try {
      if (error != UC_ERR_OK) Stopped(error);
      switch (stop_) {
        case Stop::kSwitch:
          // The child's image was written behind the processor's back.
          uc_ctl_flush_tlb(uc_);
          for (uint32_t site : next_sites_) HookSite(site);
          next_sites_.clear();
          SwitchTo(next_);
          break;
        case Stop::kReturned: break;
        case Stop::kRomCode: AtRomCode(); break;
        case Stop::kPluginCode: AtPluginCode(); break;
        case Stop::kSpecial: AtSpecial(); break;
        case Stop::kAllocated: WatchAllocated(allocated_.first, allocated_.second); break;
        case Stop::kNone: {
          // Unicorn stops by itself only at HLT.
          const uint32_t at = (uint32_t{Cs()} << 4) + Ip();
          if (pc_.ReadLinear8(at - 1) != 0xF4)
            pc_.Fault("the emulated processor stopped at " + At(Cs(), Ip()));
          Halted();
          break;
        }
      }
    } catch (const std::exception& e) {
      pc_.Fault(std::string("the virtual PC failed: ") + e.what());
    }
  }
}

}  // namespace

bool ParseX86Cpu(std::string_view text, X86Cpu& cpu) {
  if (text == "8086") return cpu = X86Cpu::k8086, true;
  if (text == "80286") return cpu = X86Cpu::k80286, true;
  if (text == "80386") return cpu = X86Cpu::k80386, true;
  return false;
}

std::optional<RunResult> RunDosExecutable(Board& board, const std::vector<std::string>& args,
                                          PcOptions options, std::string& error,
                                          const X86Options& x86) {
  if (args.empty()) {
    error = "no PROGRAM given";
    return std::nullopt;
  }
  if (!board.config.cpu_has_cpuid) {
    error = "--x86: the emulated processor always has CPUID (cpu_has_cpuid: false is not modelled)";
    return std::nullopt;
  }
  const std::optional<std::string> tail =
      x86::CommandTail(std::vector<std::string>(args.begin() + 1, args.end()), error);
  if (!tail) return std::nullopt;

  const std::string& program_name = args[0];
  return RunOnPc(board, std::move(options), [&](Pc& pc) {
    const auto file = pc.dos().ReadProgram(program_name.c_str());
    if (!file) {
      error = program_name + ": no such program on drive C:";
      return false;
    }
    const std::optional<x86::DosProgram> program = x86::ParseDosProgram(*file, error);
    if (!program) {
      error = program_name + ": " + error;
      return false;
    }
    const std::optional<x86::LoadedProgram> loaded =
        x86::LoadDosProgram(pc.memory(), *program, "C:\\" + program_name, *tail);
    if (!loaded) {
      error = program_name + ": the program does not fit into conventional memory";
      return false;
    }
    LogStart(pc, program_name, args);
    Emulator emulator(pc, *program, *loaded, x86::kPspSegment, false, x86);
    emulator.Run();
    return true;
  });
}

int32_t RunDosChild(Pc& pc, const std::string& program, const std::vector<uint8_t>& file,
                    const std::string& tail) {
  std::string error;
  const std::optional<x86::DosProgram> child = x86::ParseDosProgram(file, error);
  if (!child) return -kInvalidFormat;
  const uint16_t first_free = pc.dos().first_free_segment();
  const x86::Placement placement = x86::ChildPlacement(
      first_free, x86::kPspSegment, x86::Placement{}.variables, DosPath(program));
  const std::optional<x86::LoadedProgram> loaded = x86::LoadDosProgram(
      pc.memory(), *child, DosPath(program), tail.substr(0, x86::kMaxTail), placement);
  if (!loaded) return -Dos::kNotEnoughMemory;
  Emulator emulator(pc, *child, *loaded, placement.psp, true, X86Options{});
  const int code = emulator.Run();
  pc.dos().set_first_free_segment(first_free);
  return code;
}

}  // namespace vpc
