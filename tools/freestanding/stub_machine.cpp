// A machine that does nothing, so that the utility's objects can be linked
// into a 16-bit image without any host library: every symbol the utility
// needs must come from itself, this file or the mem* routines.
#include "core/run.h"
#include "driver/entry.h"
#include "machine/machine.h"

namespace machine {

// Holds nothing, because none of the methods below keeps state. It must still be a complete type
// here, since impl is defined as an object at the end of the file.
struct MachineImpl {};

CpuidResult Machine::Cpuid(uint32_t) { return {}; }
uint64_t Machine::Rdmsr(uint32_t) { return 0; }
uint32_t Machine::ReadEflags() { return 0; }
void Machine::WriteEflags(uint32_t) {}
// Reads do not follow writes: WriteFlags16 drops its value, so code that sets a bit and reads it
// back sees 0 again. ReadEflags and ReadCr0 behave the same way.
uint16_t Machine::ReadFlags16() { return 0; }
void Machine::WriteFlags16(uint16_t) {}
uint16_t Machine::PushSpValue() { return 0; }
uint16_t Machine::ReadSp() { return 0; }
uint16_t Machine::Smsw() { return 0; }
uint32_t Machine::ReadCr0() { return 0; }
void Machine::WriteCr0(uint32_t) {}
void Machine::Lgdt(FarPtr) {}
void Machine::ShortJump() {}
uint16_t Machine::ReadCs() { return 0; }
void Machine::Cli() {}
void Machine::Sti() {}
void Machine::Hlt() {}
uint8_t Machine::In8(uint16_t) { return 0; }
void Machine::Out8(uint16_t, uint8_t) {}
uint32_t Machine::In32(uint16_t) { return 0; }
void Machine::Out32(uint16_t, uint32_t) {}
void Machine::LoadEs(uint16_t) {}
uint8_t Machine::EsRead8(uint32_t) { return 0; }
uint16_t Machine::EsRead16(uint32_t) { return 0; }
uint32_t Machine::EsRead32(uint32_t) { return 0; }
void Machine::EsWrite8(uint32_t, uint8_t) {}
void Machine::EsWrite16(uint32_t, uint16_t) {}
void Machine::EsWrite32(uint32_t, uint32_t) {}
uint8_t Machine::FarRead8(FarPtr) { return 0; }
void Machine::FarWrite8(FarPtr, uint8_t) {}
void Machine::FarCall(FarPtr, uint32_t, uint32_t, uint32_t) {}
// A far jump hands control away for good, so this spins instead of returning to the caller.
void Machine::FarJump(FarPtr) {
  for (;;) {
  }
}
void Machine::Int10(Regs&) {}
void Machine::Int15(Regs&) {}
// The lookups agree with one another: DosExists says false, and the open and both find calls give
// negative numbers, not the 0 that read, write and close give.
FileHandle Machine::DosOpen(const char*, OpenMode) { return -2; }
int32_t Machine::DosRead(FileHandle, void*, uint16_t) { return 0; }
int32_t Machine::DosReadFar(FileHandle, FarPtr, uint16_t) { return 0; }
int32_t Machine::DosWrite(FileHandle, const void*, uint16_t) { return 0; }
int32_t Machine::DosSeek(FileHandle, int32_t, SeekOrigin) { return 0; }
int16_t Machine::DosClose(FileHandle) { return 0; }
bool Machine::DosExists(const char*) { return false; }
int16_t Machine::DosDelete(const char*) { return 0; }
int16_t Machine::DosFindFirst(const char*, FindData&) { return -18; }
int16_t Machine::DosFindNext(FindData&) { return -18; }
int32_t Machine::DosExec(const char*, const char*) { return -2; }
// The size is ignored and one byte is written regardless, so the buffer must hold at least one.
// The caller gets an empty, terminated line of length 0.
uint16_t Machine::DosReadLine(char* buffer, uint16_t) {
  buffer[0] = 0;
  return 0;
}
void Machine::DosWriteStdout(const char*, size_t) {}
void Machine::DosWriteStderr(const char*, size_t) {}
int16_t Machine::DosLastError() { return 0; }
const char* Machine::DosErrorText(int16_t) { return ""; }
DosDateTime Machine::DosGetDateTime() { return {}; }
uint16_t Machine::DosAllocate(uint16_t) { return 0; }
void Machine::DosExit(uint8_t) {
  for (;;) {
  }
}

}  // namespace machine

namespace {
machine::MachineImpl impl;
machine::Machine the_machine(impl);
char program[] = "C:\\ROMSMITH.EXE";
// Laid out like a hosted argv: the program name, then a null pointer. The count of 1 passed in
// _start leaves the null out and must change if an argument is added.
char* arguments[] = {program, nullptr};
}  // namespace

// The start-up code: one run, which never returns.
extern "C" [[noreturn]] void _start() {
  // Static storage keeps the Run off the stack.
  static Run run(the_machine);
  RomsmithMain(run, 1, arguments);
}
