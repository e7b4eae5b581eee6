// The machine interface on a real PC under DOS, in real mode: each primitive
// is the instruction, the interrupt or the DOS function it names (the ones
// the accessors use per byte are inline, in machine/real_mode.h).
//
// The interface's ES is the processor's FS here: the compiled code keeps ES
// equal to DS for its string instructions, and FS keeps the descriptor
// cache that flat real mode leaves (DOS and the BIOS do not touch it).
#include "dos/dos_machine.h"

#include "machine/dos_errors.h"

namespace {

uint16_t DataSegment() {
  uint16_t ds;
  asm volatile("movw %%ds, %0" : "=r"(ds));
  return ds;
}

// Keeps the low 16 bits, so the object must lie in the program's data segment. That includes stack
// objects: DosExec hands DOS its local tail with DS as the segment.
uint16_t Offset(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// Function number in AH, subfunction in AL: Ah(0x42, 1) gives EAX 0x4201. All other registers
// start at zero.
dos::IntRegs Ah(uint8_t ah, uint8_t al = 0) {
  dos::IntRegs r;
  r.eax = (uint32_t{ah} << 8) | al;
  return r;
}

// INT 21h with DS and ES on the program's data unless set; a failure is
// remembered as the last error.
bool Call(machine::MachineImpl& impl, dos::IntRegs& r) {
  const uint16_t ds = DataSegment();
  // Zero stands for unset here, so a caller cannot address segment 0 through DS or ES.
  if (r.ds == 0) r.ds = ds;
  if (r.es == 0) r.es = ds;
  DosInterrupt21(&r);
  if (!r.carry()) return true;
  impl.last_error = static_cast<int16_t>(r.eax & 0xFFFF);
  return false;
}

// Negates the DOS error so that it cannot be mistaken for a handle or a count: error 2 comes back
// as -2. Meaningful only right after Call has returned false, since last_error is not cleared by a
// success.
int16_t Failed(const machine::MachineImpl& impl) { return static_cast<int16_t>(-impl.last_error); }

dos::IntRegs BiosRegs(const machine::Regs& regs) {
  dos::IntRegs r;
  r.eax = regs.eax;
  r.ebx = regs.ebx;
  r.ecx = regs.ecx;
  r.edx = regs.edx;
  r.esi = regs.esi;
  r.edi = regs.edi;
  r.ds = DataSegment();
  // An ES of 0 means the caller did not set one; BIOS calls then get the data segment.
  r.es = regs.es != 0 ? regs.es : r.ds;
  return r;
}

void BackToRegs(const dos::IntRegs& r, machine::Regs& regs) {
  regs.eax = r.eax;
  regs.ebx = r.ebx;
  regs.ecx = r.ecx;
  regs.edx = r.edx;
  regs.esi = r.esi;
  regs.edi = r.edi;
  regs.es = r.es;
  regs.carry = r.carry();
}

void CopyFound(const dos::Dta& dta, machine::FindData& found) {
  // The loop runs by the size of the destination, which must not exceed the 13 bytes of the DTA's
  // name. The last byte is forced to zero to end the string in any case.
  for (unsigned i = 0; i < sizeof found.name; ++i) found.name[i] = dta.name[i];
  found.name[sizeof found.name - 1] = 0;
  found.size = dta.size;
}

void WriteHandle(machine::MachineImpl& impl, uint16_t handle, const char* text, size_t length) {
  while (length > 0) {
    // CX holds only 16 bits, so longer text goes out in pieces: 0x9000 bytes are written as 0x8000
    // and then 0x1000. A failed piece ends the output, leaving its error in last_error.
    const uint16_t n = length > 0x8000 ? 0x8000 : static_cast<uint16_t>(length);
    dos::IntRegs r = Ah(0x40);
    r.ebx = handle;
    r.ecx = n;
    r.edx = Offset(text);
    if (!Call(impl, r)) return;
    text += n;
    length -= n;
  }
}

}  // namespace

namespace machine {

CpuidResult Machine::Cpuid(uint32_t leaf) {
  CpuidResult r;
  // ECX is set to 0 because some leaves take a subleaf there; without it they would answer for
  // whatever the register held.
  asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(0));
  return r;
}

uint64_t Machine::Rdmsr(uint32_t msr) {
  uint32_t lo, hi;
  asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
  return (uint64_t{hi} << 32) | lo;
}

uint32_t Machine::ReadEflags() {
  uint32_t f;
  // The 32-bit push also shows the flags above bit 15, such as AC (bit 18) and ID (bit 21), which
  // ReadFlags16 cannot see.
  asm volatile("pushfl; popl %0" : "=r"(f));
  return f;
}

void Machine::WriteEflags(uint32_t value) {
  asm volatile("pushl %0; popfl" : : "r"(value) : "cc", "memory");
}

uint16_t Machine::ReadFlags16() {
  uint16_t f;
  asm volatile("pushfw; popw %0" : "=r"(f));
  return f;
}

void Machine::WriteFlags16(uint16_t value) {
  // Pops 16 bits only, so the upper half of EFLAGS keeps its value.
  asm volatile("pushw %0; popfw" : : "r"(value) : "cc", "memory");
}

// Both read SP at the same depth: one call from the caller, no frame.
uint16_t Machine::PushSpValue() {
  uint16_t v;
  // An 8086 pushes SP as already lowered by 2, a 286 or later pushes the value from before the
  // push. Comparing this with ReadSp tells the two apart.
  asm volatile("pushw %%sp; popw %0" : "=r"(v));
  return v;
}

uint16_t Machine::ReadSp() {
  uint16_t v;
  asm volatile("movw %%sp, %0" : "=r"(v));
  return v;
}

uint16_t Machine::Smsw() {
  uint16_t v;
  // SMSW exists from the 286 on, while the CR0 move in ReadCr0 needs a 386.
  asm volatile("smsw %0" : "=r"(v));
  return v;
}

uint32_t Machine::ReadCr0() {
  uint32_t v;
  asm volatile("movl %%cr0, %0" : "=r"(v));
  return v;
}

// Leaving protected mode ES takes FS's descriptor too, so that the BIOS
// Service API finds ES flat as it asks; back in real mode ES gets DS's
// value again, which keeps the limit.
void Machine::WriteCr0(uint32_t value) {
  if ((value & kCr0ProtectionEnable) != 0) {
    asm volatile("movl %0, %%cr0" : : "r"(value) : "memory");
    return;
  }
  asm volatile(
      "movw %%fs, %%dx; movw %%dx, %%es; movl %0, %%cr0; jmp 1f\n"
      "1: movw %%ds, %%dx; movw %%dx, %%es"
      :
      : "r"(value)
      : "dx", "memory");
}

void Machine::Lgdt(FarPtr image) {
  // Widened to 32 bits because the instruction addresses through all of ESI; stray upper bits
  // would point beyond the segment.
  const uint32_t off = image.off;
  // DS is switched to the image's segment for the load, so both operands must already be in
  // registers: a memory operand would be read from the wrong segment. The pop restores DS before
  // compiled code uses it again.
  asm volatile("pushw %%ds; movw %w0, %%ds; lgdtl (%1); popw %%ds"
               :
               : "r"(image.seg), "S"(off)
               : "memory");
}

// A jump to the next instruction discards what the processor has prefetched, as is needed after
// switching protected mode on or off.
void Machine::ShortJump() { asm volatile("jmp 1f\n1:" : : : "memory"); }

uint16_t Machine::ReadCs() {
  uint16_t cs;
  asm volatile("movw %%cs, %0" : "=r"(cs));
  return cs;
}

void Machine::Cli() { asm volatile("cli" : : : "memory"); }
void Machine::Sti() { asm volatile("sti" : : : "memory"); }
void Machine::Hlt() { asm volatile("hlt" : : : "memory"); }

uint32_t Machine::In32(uint16_t port) {
  uint32_t v;
  asm volatile("inl %w1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

void Machine::Out32(uint16_t port, uint32_t value) {
  asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port));
}

void Machine::FarCall(FarPtr entry, uint32_t a0, uint32_t a1, uint32_t a2) {
  DosFarCall(entry.off, entry.seg, a0, a1, a2);
}

void Machine::FarJump(FarPtr target) { DosFarJump(target.off, target.seg); }

void Machine::Int10(Regs& regs) {
  dos::IntRegs r = BiosRegs(regs);
  DosInterrupt10(&r);
  BackToRegs(r, regs);
}

void Machine::Int15(Regs& regs) {
  dos::IntRegs r = BiosRegs(regs);
  DosInterrupt15(&r);
  BackToRegs(r, regs);
}

void Machine::Int2F(Regs& regs) {
  dos::IntRegs r = BiosRegs(regs);
  DosInterrupt2F(&r);
  BackToRegs(r, regs);
}

void Machine::XmsCall(FarPtr entry, Regs& regs) {
  dos::IntRegs r = BiosRegs(regs);
  DosXmsCall(&r, (uint32_t{entry.seg} << 16) | entry.off);
  BackToRegs(r, regs);
}

FileHandle Machine::DosOpen(const char* name, OpenMode mode) {
  // Create (3Ch) runs with CX 0, a normal file, and empties a file that already exists. Any other
  // mode opens for reading only (3Dh, AL 0).
  dos::IntRegs r = mode == OpenMode::kCreate ? Ah(0x3C) : Ah(0x3D, 0x00);
  r.edx = Offset(name);
  if (!Call(impl_, r)) return Failed(impl_);
  return static_cast<FileHandle>(r.eax & 0xFFFF);
}

int32_t Machine::DosRead(FileHandle h, void* buffer, uint16_t count) {
  return DosReadFar(h, FarPtr{DataSegment(), Offset(buffer)}, count);
}

int32_t Machine::DosReadFar(FileHandle h, FarPtr buffer, uint16_t count) {
  dos::IntRegs r = Ah(0x3F);
  r.ebx = static_cast<uint16_t>(h);
  r.ecx = count;
  r.ds = buffer.seg;
  r.edx = buffer.off;
  if (!Call(impl_, r)) return Failed(impl_);
  // Widening to 32 bits keeps counts above 32767 positive: 0xFFFF is 65535, not an error. A count
  // below the request means the end of the file was reached.
  return static_cast<int32_t>(r.eax & 0xFFFF);
}

int32_t Machine::DosWrite(FileHandle h, const void* buffer, uint16_t count) {
  dos::IntRegs r = Ah(0x40);
  r.ebx = static_cast<uint16_t>(h);
  r.ecx = count;
  r.edx = Offset(buffer);
  if (!Call(impl_, r)) return Failed(impl_);
  const auto written = static_cast<uint16_t>(r.eax);
  // DOS says nothing of a short count but the count: it is a full disk, as
  // the C library calls it.
  if (written < count) impl_.last_error = machine::kDosErrorDiskFull;
  return written;
}

int32_t Machine::DosSeek(FileHandle h, int32_t offset, SeekOrigin origin) {
  // The origin goes into AL as it is, so SeekOrigin's values must be DOS's own: 0 start, 1 current
  // position, 2 end.
  dos::IntRegs r = Ah(0x42, static_cast<uint8_t>(origin));
  r.ebx = static_cast<uint16_t>(h);
  // The offset travels as CX:DX and the new position returns as DX:AX. Offset 0x12345 is sent as 1
  // and 0x2345, and -2 as 0xFFFF and 0xFFFE.
  r.ecx = static_cast<uint32_t>(offset) >> 16;
  r.edx = static_cast<uint32_t>(offset) & 0xFFFF;
  if (!Call(impl_, r)) return Failed(impl_);
  return static_cast<int32_t>(((r.edx & 0xFFFF) << 16) | (r.eax & 0xFFFF));
}

int16_t Machine::DosClose(FileHandle h) {
  dos::IntRegs r = Ah(0x3E);
  r.ebx = static_cast<uint16_t>(h);
  return Call(impl_, r) ? 0 : Failed(impl_);
}

bool Machine::DosExists(const char* name) {
  dos::IntRegs r = Ah(0x43, 0x00);
  r.edx = Offset(name);
  if (!Call(impl_, r)) return false;
  // A directory or a volume label is no file.
  if ((r.ecx & 0x18) != 0) {
    // Error 2 is "file not found". DOS itself succeeded here, so the error has to be set by hand.
    impl_.last_error = 2;
    return false;
  }
  return true;
}

int16_t Machine::DosDelete(const char* name) {
  dos::IntRegs r = Ah(0x41);
  r.edx = Offset(name);
  return Call(impl_, r) ? 0 : Failed(impl_);
}

int16_t Machine::DosFindFirst(const char* pattern, FindData& found) {
  dos::IntRegs dta = Ah(0x1A);
  // Without this call DOS would use its default area at offset 80h of the PSP, over the command
  // tail, and CopyFound would read nothing new.
  dta.edx = Offset(&impl_.dta);
  Call(impl_, dta);
  dos::IntRegs r = Ah(0x4E);
  r.ecx = 0;  // normal files only
  r.edx = Offset(pattern);
  // The cookie advances before the search runs, so even a failed search ends the earlier ones.
  found.cookie = ++impl_.search;
  if (!Call(impl_, r)) return Failed(impl_);
  CopyFound(impl_.dta, found);
  return 0;
}

int16_t Machine::DosFindNext(FindData& found) {
  // If search A got cookie 1 and search B then got 2, going on with A finds 1 against 2 and
  // returns -18 instead of B's next file.
  if (found.cookie != impl_.search) {
    impl_.last_error = 18;  // no more files: a later search took the DTA
    return Failed(impl_);
  }
  dos::IntRegs dta = Ah(0x1A);
  dta.edx = Offset(&impl_.dta);
  Call(impl_, dta);
  dos::IntRegs r = Ah(0x4F);
  if (!Call(impl_, r)) return Failed(impl_);
  CopyFound(impl_.dta, found);
  return 0;
}

int32_t Machine::DosExec(const char* program, const char* args) {
  // The command tail: length, text, CR.
  char tail[128];
  uint16_t n = 0;
  // At most 126 characters fit between the length byte and the CR in 128 bytes; longer arguments
  // are cut there.
  while (args[n] != 0 && n < 126) {
    tail[1 + n] = args[n];
    ++n;
  }
  // The length leaves out the CR: "/Y" is stored as 2, '/', 'Y', CR.
  tail[0] = static_cast<char>(n);
  tail[1 + n] = '\r';
  static const uint8_t kNoFcb[16] = {};
  const uint16_t ds = DataSegment();
  // The parameter block of 4Bh: the environment segment, then far pointers, offset first, to the
  // tail and to two FCBs. Both FCB pointers share one blank block.
  const uint16_t block[7] = {0,  // the caller's environment
                             Offset(tail),
                             ds,
                             Offset(kNoFcb),
                             ds,
                             Offset(kNoFcb),
                             ds};
  dos::IntRegs r = Ah(0x4B, 0x00);
  r.edx = Offset(program);
  r.ebx = Offset(block);
  if (!Call(impl_, r)) return Failed(impl_);
  dos::IntRegs code = Ah(0x4D);
  Call(impl_, code);
  // 4Dh returns the exit code in AL and the way the program ended in AH; only AL is kept. The
  // result is 0 to 255, so a negative value means the program did not start.
  return static_cast<int32_t>(code.eax & 0xFF);
}

uint16_t Machine::DosReadLine(char* buffer, uint16_t capacity) {
  // Without room for even the closing zero, nothing is read.
  if (capacity == 0) return 0;
  // DOS's buffered input: maximum (with the CR), count, characters, CR.
  uint8_t line[2 + 256];
  // DOS's maximum includes the CR, whose place the closing zero takes in buffer. A capacity of 80
  // thus allows 79 characters.
  line[0] = static_cast<uint8_t>(capacity > 255 ? 255 : capacity);
  // Cleared first, so a call that stores nothing yields an empty line.
  line[1] = 0;
  dos::IntRegs r = Ah(0x0A);
  r.edx = Offset(line);
  Call(impl_, r);
  uint16_t n = line[1];
  if (n > capacity - 1) n = static_cast<uint16_t>(capacity - 1);
  for (uint16_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(line[2 + i]);
  buffer[n] = 0;
  return n;
}

void Machine::DosWriteStdout(const char* text, size_t length) {
  WriteHandle(impl_, 1, text, length);
}

void Machine::DosWriteStderr(const char* text, size_t length) {
  WriteHandle(impl_, 2, text, length);
}

int16_t Machine::DosLastError() { return impl_.last_error; }

const char* Machine::DosErrorText(int16_t error) { return DosErrorMessage(error); }

DosDateTime Machine::DosGetDateTime() {
  dos::IntRegs date = Ah(0x2A);
  Call(impl_, date);
  dos::IntRegs time = Ah(0x2C);
  Call(impl_, time);
  DosDateTime dt;
  dt.year = static_cast<uint16_t>(date.ecx);
  // Each cast picks one half of a register: EDX 0x0C1F is month 12, day 31.
  dt.month = static_cast<uint8_t>(date.edx >> 8);
  dt.day = static_cast<uint8_t>(date.edx);
  dt.hour = static_cast<uint8_t>(time.ecx >> 8);
  dt.minute = static_cast<uint8_t>(time.ecx);
  dt.second = static_cast<uint8_t>(time.edx >> 8);
  return dt;
}

uint16_t Machine::DosAllocate(uint16_t paragraphs) {
  dos::IntRegs r = Ah(0x48);
  r.ebx = paragraphs;
  // Zero can mark failure because DOS never hands out a block at segment 0. On success the result
  // is the block's segment; a paragraph is 16 bytes.
  if (!Call(impl_, r)) return 0;
  return static_cast<uint16_t>(r.eax);
}

void Machine::DosExit(uint8_t code) {
  dos::IntRegs r = Ah(0x4C, code);
  // Function 4Ch does not come back; the loop makes sure this function never returns to its caller
  // either.
  for (;;) DosInterrupt21(&r);
}

}  // namespace machine
