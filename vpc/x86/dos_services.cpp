#include "vpc/x86/dos_services.h"

#include <cstdio>
#include <string>
#include <vector>

#include "vpc/dos/dos.h"
#include "vpc/event_log.h"
#include "vpc/pc.h"
#include "vpc/x86/dos_program.h"

namespace vpc::x86 {

namespace {

// Counts the terminating zero, so a name has at most 127 characters.
constexpr uint32_t kMaxPath = 128;
constexpr uint8_t kAttributeArchive = 0x20;
constexpr uint16_t kInvalidFunction = 1;

// The sum is not wrapped at 1 MB: FFFF:FFFF gives 10FFEFh.
uint32_t Linear(uint16_t segment, uint16_t offset) { return (uint32_t{segment} << 4) + offset; }

// Day of the week (0 = Sunday) of a date from 1980 on.
uint8_t Weekday(unsigned year, unsigned month, unsigned day) {
  static const unsigned kOffset[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the year before, so a leap day only shifts dates from
  // March on. For 1 January 2024: 2023 + 505 - 20 + 5 + 0 + 1 = 2514, and 2514 % 7 = 1, a Monday.
  if (month < 3) --year;
  return static_cast<uint8_t>(
      (year + year / 4 - year / 100 + year / 400 + kOffset[month - 1] + day) % 7);
}

}  // namespace

DosServices::DosServices(Pc& pc, uint16_t psp, uint16_t block_end, AllocationWatch watch,
                         Processes processes)
    : pc_(pc),
      psp_(psp),
      dta_(Linear(psp, 0x80)),
      watch_(std::move(watch)),
      processes_(std::move(processes)) {
  pc_.dos().set_first_free_segment(block_end);
}

DosServices::Process DosServices::EnterChild(uint16_t psp, uint16_t block_end) {
  const Process parent{psp_, pc_.dos().first_free_segment()};
  psp_ = psp;
  dta_ = Linear(psp, 0x80);
  pc_.dos().set_first_free_segment(block_end);
  return parent;
}

// The transfer area stays the child's, as DOS leaves it.
void DosServices::ReturnToParent(const Process& parent, uint8_t code) {
  psp_ = parent.psp;
  pc_.dos().set_first_free_segment(parent.first_free);
  return_code_ = code;
}

// Expects a negative result: -5 becomes AX = 5 with carry set. The upper half of EAX is kept.
void DosServices::Fail(DosRegisters& r, int32_t result) {
  r.carry = true;
  r.set_ax(static_cast<uint16_t>(-result));
}

// Copies the zero-terminated name at DS:DX. False means no zero came within `capacity`; the buffer
// is then unterminated and must not be used.
bool DosServices::ReadName(const DosRegisters& r, char* name, uint32_t capacity) {
  const uint32_t at = Linear(r.ds, r.dx());
  for (uint32_t i = 0; i < capacity; ++i) {
    name[i] = static_cast<char>(pc_.ReadLinear8(at + i));
    if (name[i] == 0) return true;
  }
  return false;
}

void DosServices::FillDta(const machine::FindData& f) {
  // The search cookie goes into the first four bytes, low byte first; 4Fh reads it back from there
  // to go on with the search.
  for (uint32_t i = 0; i < 4; ++i)
    pc_.WriteLinear8(dta_ + i, static_cast<uint8_t>(f.cookie >> (8 * i)));
  pc_.WriteLinear8(dta_ + 0x15, kAttributeArchive);
  // The file's time and date fields are reported as zero.
  for (uint32_t i = 0x16; i < 0x1A; ++i) pc_.WriteLinear8(dta_ + i, 0);
  pc_.WriteLinear32(dta_ + 0x1A, f.size);
  for (uint32_t i = 0; i < sizeof f.name; ++i)
    pc_.WriteLinear8(dta_ + 0x1E + i, static_cast<uint8_t>(f.name[i]));
}

void DosServices::Resize(DosRegisters& r) {
  if (r.es != psp_) {
    // Blocks handed out by 48h are never moved; a resize keeps them.
    return;
  }
  // BX is the new size in 16-byte paragraphs, counted from the PSP. The 32-bit sum keeps a large
  // request from wrapping past the check below.
  const uint32_t end = uint32_t{psp_} + r.bx();
  if (end > kMemoryTopSegment) {
    r.carry = true;
    r.set_ax(Dos::kNotEnoughMemory);
    // A refused caller learns the largest size it could ask for.
    r.set_bx(static_cast<uint16_t>(kMemoryTopSegment - psp_));
    return;
  }
  pc_.dos().set_first_free_segment(static_cast<uint16_t>(end));
}

void DosServices::Exec(DosRegisters& r) {
  char program[kMaxPath];
  if (!ReadName(r, program, sizeof program) || r.al() != 0) return Fail(r, -Dos::kInvalidFunction);
  // The parameter block: environment, then the command tail as a far pointer.
  const uint32_t block = Linear(r.es, r.bx());
  const uint16_t environment = pc_.ReadLinear16(block);
  const uint32_t tail = Linear(pc_.ReadLinear16(block + 4), pc_.ReadLinear16(block + 2));
  std::string args;
  const uint8_t length = std::min<uint8_t>(pc_.ReadLinear8(tail), kMaxTail);
  for (uint32_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(pc_.ReadLinear8(tail + 1 + i));
    if (c == '\r') break;
    args += c;
  }
  if (const auto file = pc_.dos().DosExecutable(program)) {
    const int32_t started = processes_.start(program, *file, args, environment);
    if (started < 0) {
      pc_.dos().LogExec(program, args, started);
      return Fail(r, started);
    }
    return;
  }
  const int32_t code = pc_.dos().Exec(program, args.c_str());
  if (code < 0) return Fail(r, code);
  return_code_ = static_cast<uint8_t>(code);
}

void DosServices::Int21(DosRegisters& r, const char* where) {
  // Handlers set carry only on failure, so a value left from the program's own flags must go
  // first.
  r.carry = false;
  const uint8_t ah = r.ah();
  if ((ah >= 0x3C && ah <= 0x43) || ah == 0x4E || ah == 0x4F) return FileCall(r);
  if (ah >= 0x48 && ah <= 0x4D) return ProcessCall(r);
  if (SystemCall(r)) return;
  // What DOS answers to a function it does not know.
  char function[8];
  std::snprintf(function, sizeof function, "0x%02X", ah);
  pc_.log().Add("dos-unknown-function", pc_.clock().now_us(),
                {{"function", function}, {"at", where}});
  Fail(r, -kInvalidFunction);
}

bool DosServices::SystemCall(DosRegisters& r) {
  Dos& dos = pc_.dos();
  switch (r.ah()) {
    case 0x00: processes_.end(0); return true;
    case 0x02: {
      const char c = static_cast<char>(r.dx());
      dos.WriteStdout(&c, 1);
      return true;
    }
    case 0x09: {
      std::string text;
      for (uint32_t at = Linear(r.ds, r.dx()); text.size() < 0x10000; ++at) {
        const char c = static_cast<char>(pc_.ReadLinear8(at));
        if (c == '$') break;
        text += c;
      }
      dos.WriteStdout(text.data(), text.size());
      return true;
    }
    case 0x0A: BufferedInput(r); return true;
    case 0x19: r.set_al(2); return true;  // drive C:
    case 0x1A: dta_ = Linear(r.ds, r.dx()); return true;
    case 0x25:
      pc_.WriteLinear16(uint32_t{r.al()} * 4, r.dx());
      pc_.WriteLinear16(uint32_t{r.al()} * 4 + 2, r.ds);
      return true;
    case 0x35:
      r.set_bx(pc_.ReadLinear16(uint32_t{r.al()} * 4));
      r.es = pc_.ReadLinear16(uint32_t{r.al()} * 4 + 2);
      return true;
    case 0x2A: {
      const machine::DosDateTime dt = dos.DateTime();
      r.set_cx(dt.year);
      r.set_dx(static_cast<uint16_t>((dt.month << 8) | dt.day));
      r.set_al(Weekday(dt.year, dt.month, dt.day));
      return true;
    }
    case 0x2C: {
      const machine::DosDateTime dt = dos.DateTime();
      r.set_cx(static_cast<uint16_t>((dt.hour << 8) | dt.minute));
      r.set_dx(static_cast<uint16_t>(dt.second << 8));
      return true;
    }
    case 0x30:  // DOS 5.0
      r.set_ax(0x0005);
      r.set_bx(0);
      r.set_cx(0);
      return true;
    default: return false;
  }
}

// Buffered input: maximum with the CR, count, characters, CR.
void DosServices::BufferedInput(DosRegisters& r) {
  const uint32_t at = Linear(r.ds, r.dx());
  const uint8_t max = pc_.ReadLinear8(at);
  // With no room even for the CR, the buffer is left untouched.
  if (max == 0) return;
  std::vector<char> line(max);
  const uint16_t n = pc_.dos().ReadLine(line.data(), max);
  pc_.WriteLinear8(at + 1, static_cast<uint8_t>(n));
  for (uint16_t i = 0; i < n; ++i) pc_.WriteLinear8(at + 2 + i, static_cast<uint8_t>(line[i]));
  // The CR follows the characters but is not part of the count.
  pc_.WriteLinear8(at + 2 + n, '\r');
}

void DosServices::FileCall(DosRegisters& r) {
  Dos& dos = pc_.dos();
  const auto handle = static_cast<machine::FileHandle>(r.bx());
  char name[kMaxPath];
  // The functions excluded here work on a handle or continue a search; for 3Fh and 40h, DS:DX is a
  // data buffer, not a name.
  const bool named =
      r.ah() != 0x3E && r.ah() != 0x3F && r.ah() != 0x40 && r.ah() != 0x42 && r.ah() != 0x4F;
  if (named && !ReadName(r, name, sizeof name)) return Fail(r, -Dos::kPathNotFound);
  int32_t result = 0;
  switch (r.ah()) {
    case 0x3C: result = dos.Open(name, machine::OpenMode::kCreate); break;
    case 0x3D:
      // Only reading or creating: DOS's other access modes are not offered.
      result =
          (r.al() & 0x07) != 0 ? -Dos::kAccessDenied : dos.Open(name, machine::OpenMode::kReadOnly);
      break;
    case 0x3E: result = dos.Close(handle); break;
    case 0x3F: {
      std::vector<uint8_t> bytes(r.cx());
      result = dos.Read(handle, bytes.data(), r.cx());
      const uint32_t at = Linear(r.ds, r.dx());
      // A negative result skips the loop, so a failed read leaves the program's buffer unchanged.
      for (int32_t i = 0; i < result; ++i)
        pc_.WriteLinear8(at + static_cast<uint32_t>(i), bytes[static_cast<size_t>(i)]);
      break;
    }
    case 0x40: {
      std::vector<uint8_t> bytes(r.cx());
      const uint32_t at = Linear(r.ds, r.dx());
      for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = pc_.ReadLinear8(at + i);
      result = dos.Write(handle, bytes.data(), r.cx());
      break;
    }
    case 0x41: result = dos.Delete(name); break;
    case 0x42: {
      if (r.al() > 2) return Fail(r, -Dos::kInvalidFunction);
      // CX:DX is one signed offset: FFFFh:FFFEh is -2.
      const int32_t offset = static_cast<int32_t>((uint32_t{r.cx()} << 16) | r.dx());
      result = dos.Seek(handle, offset, static_cast<machine::SeekOrigin>(r.al()));
      // The new position returns in DX:AX, the low half being set at the end: 12345h gives DX = 1,
      // AX = 2345h.
      if (result >= 0) r.set_dx(static_cast<uint16_t>(static_cast<uint32_t>(result) >> 16));
      break;
    }
    case 0x43:
      if (r.al() != 0) return Fail(r, -Dos::kAccessDenied);  // attributes stay as they are
      if (!dos.Exists(name)) return Fail(r, -dos.LastError());
      r.set_cx(kAttributeArchive);
      return;
    case 0x4E:
    case 0x4F: {
      machine::FindData found;
      if (r.ah() == 0x4E) {
        result = dos.FindFirst(name, found);
      } else {
        // The search state comes from the current transfer area, so a program can switch between
        // searches by switching areas with 1Ah.
        for (uint32_t i = 0; i < 4; ++i)
          found.cookie |= uint32_t{pc_.ReadLinear8(dta_ + i)} << (8 * i);
        result = dos.FindNext(found);
      }
      if (result >= 0) FillDta(found);
      break;
    }
  }
  if (result < 0) return Fail(r, result);
  // The attribute and search calls leave AX as it was on success.
  if (r.ah() <= 0x42) r.set_ax(static_cast<uint16_t>(result));
}

void DosServices::ProcessCall(DosRegisters& r) {
  Dos& dos = pc_.dos();
  switch (r.ah()) {
    case 0x48: {
      const uint16_t segment = dos.Allocate(r.bx());
      if (segment == 0) {
        Fail(r, -Dos::kNotEnoughMemory);
        r.set_bx(static_cast<uint16_t>(kMemoryTopSegment - dos.first_free_segment()));
        return;
      }
      r.set_ax(segment);
      if (watch_ && r.bx() != 0) watch_(Linear(segment, 0), Linear(segment, 0) + 16u * r.bx());
      return;
    }
    case 0x49: return;  // freed blocks are not handed out again
    case 0x4A: return Resize(r);
    case 0x4B: return Exec(r);
    case 0x4C: processes_.end(r.al()); return;
    case 0x4D: r.set_ax(return_code_); return;
  }
}

}  // namespace vpc::x86
