// The machine interface on the virtual PC: each primitive forwards to the
// component that models it.
#include "vpc/machine_binding.h"

#include "vpc/cpu.h"
#include "vpc/dos/dos.h"
#include "vpc/dos/xms_driver.h"
#include "vpc/firmware/bios_api.h"
#include "vpc/firmware/board_firmware.h"
#include "vpc/firmware/video.h"
#include "vpc/io_bus.h"
#include "vpc/pc.h"

namespace vpc {

// Both objects end up owned by the caller's pointers. The implementation keeps only a reference to
// pc, so pc must outlive it.
void BindMachine(Pc& pc, PhysicalMemory& memory, const uint32_t& a20_mask,
                 std::unique_ptr<machine::MachineImpl>& impl,
                 std::unique_ptr<machine::Machine>& machine) {
  // MachineImpl is an aggregate with a reference member, hence the braces, which fill pc and cpu
  // in the order they are declared. It has to exist before the next line dereferences it.
  impl.reset(new machine::MachineImpl{pc, Cpu(pc, memory, a20_mask)});
  machine = std::make_unique<machine::Machine>(*impl);
}

}  // namespace vpc

namespace machine {

// The processor primitives go straight to the Cpu held in MachineImpl, without a detour through
// Pc.
CpuidResult Machine::Cpuid(uint32_t leaf) { return impl_.cpu.Cpuid(leaf); }
uint64_t Machine::Rdmsr(uint32_t msr) { return impl_.cpu.Rdmsr(msr); }
uint32_t Machine::ReadEflags() { return impl_.cpu.ReadEflags(); }
void Machine::WriteEflags(uint32_t value) { impl_.cpu.WriteEflags(value); }
uint16_t Machine::ReadFlags16() { return impl_.cpu.ReadFlags16(); }
void Machine::WriteFlags16(uint16_t value) { impl_.cpu.WriteFlags16(value); }
uint16_t Machine::PushSpValue() { return impl_.cpu.PushSpValue(); }
uint16_t Machine::ReadSp() { return impl_.cpu.ReadSp(); }
uint16_t Machine::Smsw() { return impl_.cpu.Smsw(); }
uint32_t Machine::ReadCr0() { return impl_.cpu.ReadCr0(); }
void Machine::WriteCr0(uint32_t value) { impl_.cpu.WriteCr0(value); }
void Machine::Lgdt(FarPtr image) { impl_.cpu.Lgdt(image); }
void Machine::ShortJump() { impl_.cpu.ShortJump(); }
uint16_t Machine::ReadCs() { return impl_.cpu.ReadCs(); }
void Machine::Cli() { impl_.cpu.Cli(); }
void Machine::Sti() { impl_.cpu.Sti(); }
void Machine::Hlt() { impl_.cpu.Hlt(); }

// Port access goes over the bus and so costs virtual time: each call advances the clock before the
// device is asked. A repeated In8 may advance it by more than one cycle when polling is skipped.
uint8_t Machine::In8(uint16_t port) { return impl_.pc.io().In8(port); }
void Machine::Out8(uint16_t port, uint8_t value) { impl_.pc.io().Out8(port, value); }
uint32_t Machine::In32(uint16_t port) { return impl_.pc.io().In32(port); }
// Still one bus cycle. Unless the device has a double-word register there, the value is split low
// byte first: 0x11223344 puts 0x44 on port, 0x33 on port + 1, 0x22 on port + 2 and 0x11 on port +
// 3.
void Machine::Out32(uint16_t port, uint32_t value) { impl_.pc.io().Out32(port, value); }

// LoadEs takes the selector and the accessors below take only an offset, so a caller loads ES
// first. The FarPtr pair carries its whole address in the argument instead.
void Machine::LoadEs(uint16_t selector) { impl_.cpu.LoadEs(selector); }
uint8_t Machine::EsRead8(uint32_t offset) { return impl_.cpu.EsRead8(offset); }
uint16_t Machine::EsRead16(uint32_t offset) { return impl_.cpu.EsRead16(offset); }
uint32_t Machine::EsRead32(uint32_t offset) { return impl_.cpu.EsRead32(offset); }
void Machine::EsWrite8(uint32_t offset, uint8_t value) { impl_.cpu.EsWrite8(offset, value); }
void Machine::EsWrite16(uint32_t offset, uint16_t value) { impl_.cpu.EsWrite16(offset, value); }
void Machine::EsWrite32(uint32_t offset, uint32_t value) { impl_.cpu.EsWrite32(offset, value); }
uint8_t Machine::FarRead8(FarPtr p) { return impl_.cpu.FarRead8(p); }
void Machine::FarWrite8(FarPtr p, uint8_t value) { impl_.cpu.FarWrite8(p, value); }

// A far call is answered by the api component, not by the Cpu, whereas FarJump below does go to
// the Cpu.
void Machine::FarCall(FarPtr entry, uint32_t a0, uint32_t a1, uint32_t a2) {
  impl_.pc.api().FarCall(entry, a0, a1, a2);
}
void Machine::FarJump(FarPtr target) { impl_.cpu.FarJump(target); }

void Machine::Int10(Regs& regs) { impl_.pc.video().Int10(regs); }
void Machine::Int15(Regs& regs) { impl_.pc.firmware().Int15(regs); }
void Machine::Int2F(Regs& regs) { impl_.pc.xms().Int2F(regs); }
void Machine::XmsCall(FarPtr entry, Regs& regs) { impl_.pc.xms().Call(entry, regs); }

FileHandle Machine::DosOpen(const char* name, OpenMode mode) {
  return impl_.pc.dos().Open(name, mode);
}
// The buffer is host memory here, while DosReadFar takes a far address of the machine. The 32-bit
// result has room for a full count of 65535 as well as for negative values.
int32_t Machine::DosRead(FileHandle h, void* buffer, uint16_t count) {
  return impl_.pc.dos().Read(h, buffer, count);
}
int32_t Machine::DosReadFar(FileHandle h, FarPtr buffer, uint16_t count) {
  return impl_.pc.dos().ReadFar(h, buffer, count);
}
int32_t Machine::DosWrite(FileHandle h, const void* buffer, uint16_t count) {
  return impl_.pc.dos().Write(h, buffer, count);
}
int32_t Machine::DosSeek(FileHandle h, int32_t offset, SeekOrigin origin) {
  return impl_.pc.dos().Seek(h, offset, origin);
}
int16_t Machine::DosClose(FileHandle h) { return impl_.pc.dos().Close(h); }
bool Machine::DosExists(const char* name) { return impl_.pc.dos().Exists(name); }
int16_t Machine::DosDelete(const char* name) { return impl_.pc.dos().Delete(name); }
int16_t Machine::DosFindFirst(const char* pattern, FindData& found) {
  return impl_.pc.dos().FindFirst(pattern, found);
}
int16_t Machine::DosFindNext(FindData& found) { return impl_.pc.dos().FindNext(found); }
int32_t Machine::DosExec(const char* program, const char* args) {
  return impl_.pc.dos().Exec(program, args);
}
uint16_t Machine::DosReadLine(char* buffer, uint16_t capacity) {
  return impl_.pc.dos().ReadLine(buffer, capacity);
}
void Machine::DosWriteStdout(const char* text, size_t length) {
  impl_.pc.dos().WriteStdout(text, length);
}
void Machine::DosWriteStderr(const char* text, size_t length) {
  impl_.pc.dos().WriteStderr(text, length);
}
int16_t Machine::DosLastError() { return impl_.pc.dos().LastError(); }
// A static function of the class, so the text for a code does not depend on the state of this
// machine's Dos.
const char* Machine::DosErrorText(int16_t error) { return vpc::Dos::ErrorText(error); }
DosDateTime Machine::DosGetDateTime() { return impl_.pc.dos().DateTime(); }
uint16_t Machine::DosAllocate(uint16_t paragraphs) { return impl_.pc.dos().Allocate(paragraphs); }
// Goes to Pc rather than to Dos, because an exit ends the run of the whole virtual machine; the
// code travels along with the kind of ending.
void Machine::DosExit(uint8_t code) { impl_.pc.End(vpc::EndingKind::kExit, code); }

}  // namespace machine
