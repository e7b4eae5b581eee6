#include "platform/phys_memory.h"

#include "core/run.h"
#include "machine/ports.h"
#include "support/bytes.h"

namespace {

// Selectors are byte offsets into the descriptor table: 0x08 is its second entry, 0x10 its third.
constexpr uint16_t kFlatSelector = 0x08;  // base 0, limit 4 GB
constexpr uint16_t kRealSelector = 0x10;  // base 0, limit 64 KB

// Null descriptor, 4 GB data segment (G = 1), 64 KB data segment.
constexpr uint8_t kDescriptorTable[24] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0x8F, 0x00,  //
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0x00, 0x00,  //
};

// Loads the descriptor table register from the table kept in the code
// segment; its linear address is known only at run time.
void LoadDescriptorTable(Run& run) {
  machine::Machine& m = run.M;
  const machine::FarPtr table{m.ReadCs(), machine::kSwitchDataOffset};
  for (uint32_t i = 0; i < sizeof kDescriptorTable; ++i)
    m.FarWrite8(table.Plus(i), kDescriptorTable[i]);
  // The six bytes for LGDT, a 16-bit limit and a 32-bit linear base, are placed directly behind
  // the 24 bytes of the table.
  const machine::FarPtr image = table.Plus(sizeof kDescriptorTable);
  const uint32_t base = table.Linear();
  const uint8_t register_image[6] = {
      sizeof kDescriptorTable,          0,
      static_cast<uint8_t>(base),       static_cast<uint8_t>(base >> 8),
      static_cast<uint8_t>(base >> 16), static_cast<uint8_t>(base >> 24)};
  for (uint16_t i = 0; i < 6; ++i) m.FarWrite8(image.Plus(i), register_image[i]);
  m.Lgdt(image);
}

// A pass through protected mode that leaves ES with the limit of `selector`.
void LoadEsLimit(Run& run, uint16_t selector, bool enable_a20) {
  machine::Machine& m = run.M;
  // Saved before interrupts go off, so the last step restores the caller's interrupt state.
  // Interrupts must stay off in between, since the real-mode vectors cannot serve protected mode.
  const uint32_t flags = m.ReadEflags();
  m.Cli();
  LoadDescriptorTable(run);
  if (enable_a20) EnableA20(run);
  m.WriteCr0(m.ReadCr0() | machine::kCr0ProtectionEnable);
  // The jump after each change of CR0 discards instructions fetched under the old mode.
  m.ShortJump();
  m.LoadEs(selector);
  m.WriteCr0(m.ReadCr0() & ~machine::kCr0ProtectionEnable);
  m.ShortJump();
  m.WriteEflags(flags);
}

}  // namespace

uint8_t PhysReadByte(Run& run, PhysAddr a) {
  // ES is loaded for each access because other code may have left a different segment in it.
  run.M.LoadEs(0);
  return run.M.EsRead8(a);
}
void PhysWriteByte(Run& run, PhysAddr a, uint8_t value) {
  run.M.LoadEs(0);
  run.M.EsWrite8(a, value);
}
uint16_t PhysReadWord(Run& run, PhysAddr a) {
  run.M.LoadEs(0);
  return run.M.EsRead16(a);
}
void PhysWriteWord(Run& run, PhysAddr a, uint16_t value) {
  run.M.LoadEs(0);
  run.M.EsWrite16(a, value);
}
uint32_t PhysReadDword(Run& run, PhysAddr a) {
  run.M.LoadEs(0);
  return run.M.EsRead32(a);
}
void PhysWriteDword(Run& run, PhysAddr a, uint32_t value) {
  run.M.LoadEs(0);
  run.M.EsWrite32(a, value);
}

void EnterFlatMode(Run& run) { LoadEsLimit(run, kFlatSelector, true); }

// A20 stays enabled.
void LeaveFlatMode(Run& run) { LoadEsLimit(run, kRealSelector, false); }

// With A20 off, address bit 20 is forced to 0 and 0x100000 would reach address 0. Each byte sent
// to the keyboard controller waits until the one before it has been taken.
void EnableA20(Run& run) {
  machine::Machine& m = run.M;
  KbcWaitInput(run);
  m.Out8(port::kPs2Status, 0xD1);  // write output port
  KbcWaitInput(run);
  m.Out8(port::kPs2Data, 0xDF);  // output port with A20 enabled
  KbcWaitInput(run);
  // This command pulses none of the output lines; once it is taken, the controller has finished
  // with the data byte before it.
  m.Out8(port::kPs2Status, 0xFF);
  KbcWaitInput(run);
}

int KbcWaitInput(Run& run) {
  for (uint32_t i = 0; i < 0x10000; ++i) {
    // Bit 1 stays set while the controller has not yet taken the last byte. The limit on polls
    // keeps the wait from lasting forever.
    if ((run.M.In8(port::kPs2Status) & 0x02) == 0) return 1;
  }
  return 0;
}

int InRealMode(Run& run) {
  machine::Machine& m = run.M;
  // An 8086 keeps flag bits 12-15 set whatever is written.
  const uint16_t flags = m.ReadFlags16();
  // The oldest processors are sorted out first, because SMSW exists only from the 80286 on. They
  // have no protected mode, so the answer for them is 1.
  m.WriteFlags16(flags & 0x0FFF);
  const bool pre286 = (m.ReadFlags16() & 0xF000) == 0xF000;
  m.WriteFlags16(flags);
  if (pre286) return 1;
  // Processors before the 80286 push the decremented stack pointer.
  if (m.PushSpValue() != m.ReadSp()) return 1;
  // In virtual-8086 mode the protection bit is set as well, so the result there is 0.
  return (m.Smsw() & machine::kCr0ProtectionEnable) == 0 ? 1 : 0;
}

void PlaceWorkAreas(Run& run) {
  // The number in each name is the distance from WorkBase in megabytes. With WorkBase 0x1000000,
  // WorkArea5M starts at 0x1500000 and has 2 MB before WorkArea7M begins.
  const uint32_t base = run.WorkBase;
  run.WorkArea2M = base + 0x200000;
  run.WorkArea3M = base + 0x300000;
  run.WorkArea4M = base + 0x400000;
  run.WorkArea5M = base + 0x500000;
  run.WorkArea7M = base + 0x700000;
  run.WorkArea9M = base + 0x900000;
  run.WorkArea10M = base + 0xA00000;
  run.WorkArea12M = base + 0xC00000;
  run.WorkArea13M = base + 0xD00000;
  run.WorkArea14M = base + 0xE00000;
}

// Four bytes per access: the accessor is what the search costs, and a
// double word without the tag's first byte is passed over at once.
PhysAddr FindTaggedBlock(Run& run, PhysAddr start, uint32_t length, uint32_t tag) {
  const uint32_t firsts = (tag & 0xFF) * 0x01010101u;
  const uint32_t quads = length / 4 + (length % 4 != 0 ? 1 : 0);
  for (uint32_t q = 0; q < quads; ++q) {
    const uint32_t i = q * 4;
    const uint32_t x = PhysReadDword(run, start + i) ^ firsts;  // a 0 byte: a candidate
    if (((x - 0x01010101u) & ~x & 0x80808080u) == 0) continue;
    for (uint32_t k = 0; k < 4 && i + k < length; ++k) {
      const PhysAddr p = start + i + k;
      if (PhysReadDword(run, p) != tag) continue;
      const uint8_t n = PhysReadByte(run, p + 4);
      if (PhysByteSum(run, p, n) == 0) return p;
    }
  }
  return kNotFound;
}

uint8_t PhysByteSum(Run& run, PhysAddr a, uint32_t count) {
  return SumBytes(count, [&](uint32_t i) { return PhysReadByte(run, a + i); });
}

void PhysCopyToFar(Run& run, machine::FarPtr dest, uint32_t count, PhysAddr src) {
  for (uint32_t i = 0; i < count; ++i) run.M.FarWrite8(dest.Plus(i), PhysReadByte(run, src + i));
}

PhysAddr PhysFind(Run& run, PhysAddr start, uint32_t count, const uint8_t* pattern, uint32_t n) {
  // Only the start of a match is bounded, so the pattern may extend past start + count. With n = 0
  // the first address matches at once.
  for (uint32_t k = 0; k < count; ++k) {
    const PhysAddr at = start + k;
    uint32_t i = 0;
    while (i < n && PhysReadByte(run, at + i) == pattern[i]) ++i;
    if (i == n) return at;
  }
  return kNotFound;
}

// Whole images are copied, so double words carry the bulk.
void PhysCopy(Run& run, PhysAddr dest, PhysAddr src, uint32_t count) {
  uint32_t i = 0;
  // i never exceeds count, so the difference cannot wrap. For 10 bytes this loop moves 8 and the
  // next one the last 2.
  for (; count - i >= 4; i += 4) PhysWriteDword(run, dest + i, PhysReadDword(run, src + i));
  for (; i < count; ++i) PhysWriteByte(run, dest + i, PhysReadByte(run, src + i));
}

void PhysFill(Run& run, PhysAddr dest, uint8_t value, uint32_t count) {
  // Repeats the value in all four bytes: 0x5A becomes 0x5A5A5A5A.
  const uint32_t word = value * 0x01010101u;
  uint32_t i = 0;
  for (; count - i >= 4; i += 4) PhysWriteDword(run, dest + i, word);
  for (; i < count; ++i) PhysWriteByte(run, dest + i, value);
}
