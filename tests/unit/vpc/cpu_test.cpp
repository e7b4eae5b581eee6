// The processor model: identification, flags, mode bits, ES and flat real
// mode, as the program reaches them through the machine interface.
#include <gtest/gtest.h>

#include "rig.h"

namespace {

using vpc::BoardConfig;
using vpc::EndingKind;
using vpctest::Rig;

TEST(EsLimitTest, RealModeLimitIsAProcessorFaultThatSaysWhere) {
  struct Case {
    uint32_t offset;
    int size;
    const char* reason;
  };
  // The offset in the message is that of the access's last byte: 0xFFFE + 4 - 1 = 0x10001, and
  // 0xFFFF + 2 - 1 = 0x10000. An access that starts inside the limit but ends past it is therefore
  // a fault too.
  const Case cases[] = {
      {0x00700000, 1, "ES limit exceeded: offset 0x00700000 > limit 0x0000FFFF"},
      {0x0000FFFE, 4, "ES limit exceeded: offset 0x00010001 > limit 0x0000FFFF"},
      {0x0000FFFF, 2, "ES limit exceeded: offset 0x00010000 > limit 0x0000FFFF"},
  };
  for (const Case& c : cases) {
    // A new machine for each case, so that the last "fault" event can only be the one this case
    // raised.
    Rig rig;
    const auto end = rig.Ends([&](machine::Machine& m) {
      m.LoadEs(0);
      if (c.size == 1) m.EsRead8(c.offset);
      if (c.size == 2) m.EsWrite16(c.offset, 1);
      if (c.size == 4) m.EsRead32(c.offset);
    });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, EndingKind::kFault);
    EXPECT_EQ(end->Status(), 250);
    EXPECT_EQ(end->reason, c.reason);
    EXPECT_EQ(rig.LastEvent("fault")["reason"], c.reason);
  }
}

TEST(EsLimitTest, LastByteOfTheSegmentIsReachable) {
  Rig rig;
  EXPECT_FALSE(rig.Ends([](machine::Machine& m) {
    m.LoadEs(0x2000);
    // The word fills offsets 0xFFFE and 0xFFFF, so its last byte lies exactly on the limit.
    // Little-endian order puts 0xBE there.
    m.EsWrite16(0xFFFE, 0xBEEF);
    EXPECT_EQ(m.EsRead8(0xFFFF), 0xBE);
  }));
  EXPECT_EQ(rig.pc.memory().Read16(0x2FFFE), 0xBEEF);
}

// An access through ES goes straight to the page of the access before it;
// what it reaches must be what the full path would reach, whatever changed
// in between.
TEST(EsLimitTest, TheShortWayToMemoryChecksWhatTheFullWayChecks) {
  Rig rig;
  auto& m = rig.m();
  const auto end = rig.Ends([&](machine::Machine& m) {
    m.LoadEs(0);
    m.EsWrite8(0xFFF0, 1);  // opens the way to the segment's last page
    m.EsRead8(0xFFFF);
    m.EsRead16(0xFFFF);  // its second byte is past the limit
  });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->reason, "ES limit exceeded: offset 0x00010000 > limit 0x0000FFFF");

  // The same machine goes on after the fault. The wide descriptor comes first, because offset
  // 0x300000 would exceed the real-mode limit.
  vpctest::LoadEsThroughGdt(m, 0x08);
  vpctest::KbcWriteOutputPort(m, 0xDF);  // A20 on
  m.LoadEs(0);
  m.EsWrite32(0x300000, 0x11223344);
  // Changes byte 1 of the value just written, without going through ES. The read must see it
  // (0x11223344 becomes 0x11225544), so a remembered page may not hold a stale copy.
  rig.pc.memory().Write8(0x300001, 0x55);  // behind the processor's back
  EXPECT_EQ(m.EsRead32(0x300000), 0x11225544u);
  vpctest::KbcWriteOutputPort(m, 0xDD);  // A20 off: 0x300000 is 0x200000 now
  // Bit 20 of the address is now masked, and nothing has been written at 0x200000 yet. A
  // remembered way to 0x300000 would still give 0x11225544.
  EXPECT_EQ(m.EsRead32(0x300000), 0u);
  m.EsWrite8(0x300000, 0x66);
  EXPECT_EQ(rig.pc.memory().Read8(0x200000), 0x66);
  m.LoadEs(0x1000);  // a new base
  // Segment 0x1000 has base 0x10000, so offset 0x1F0000 reaches linear 0x200000 again. With the
  // old base it would read another cell.
  EXPECT_EQ(m.EsRead8(0x200000 - 0x10000), 0x66);
}

TEST(FlatModeTest, DescriptorBytesGiveFourGigabytesThatSurviveRealModeLoads) {
  Rig rig;
  auto& m = rig.m();
  // 0x00700000 has bit 20 set. With A20 off, the direct memory check at that address would miss
  // the write.
  vpctest::KbcWriteOutputPort(m, 0xDF);
  vpctest::LoadEsThroughGdt(m, 0x08);
  // Protection is off again here, so the LoadEs calls below are real-mode loads, which set the
  // base to segment * 16 and leave the limit alone.
  EXPECT_EQ(m.ReadCr0() & machine::kCr0ProtectionEnable, 0u);
  m.LoadEs(0);
  m.EsWrite32(0x00700000, 0x11223344);
  m.LoadEs(0x1234);  // base changes, the limit stays
  EXPECT_EQ(m.EsRead32(0x00700000 - 0x12340), 0x11223344u);
  EXPECT_EQ(rig.pc.memory().Read32(0x00700000), 0x11223344u);

  // Back to the 64 KB descriptor: the limit is a real-mode one again.
  vpctest::LoadEsThroughGdt(m, 0x10);
  m.LoadEs(0);
  const auto end = rig.Ends([](machine::Machine& mm) { mm.EsRead8(0x10000); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->reason, "ES limit exceeded: offset 0x00010000 > limit 0x0000FFFF");
}

TEST(FlatModeTest, DescriptorFieldsAreTakenAsWritten) {
  // Base 0x00123000 in bytes 2-4 and 7, byte-granular limit 0x2FFFF.
  Rig rig;
  auto& m = rig.m();
  // Bytes 0-1 hold the low limit 0xFFFF; the low half of byte 6 adds 2 above it, giving 0x2FFFF.
  // The clear top bit of byte 6 means the limit counts bytes, not 4 KB units. 0x93 is a present,
  // writable data segment.
  const uint8_t desc[8] = {0xFF, 0xFF, 0x00, 0x30, 0x12, 0x93, 0x02, 0x00};
  const machine::FarPtr table{m.ReadCs(), 0x400};
  // Entry 1, eight bytes into the table, is what selector 0x08 names. Entry 0 is the null
  // descriptor and is never read.
  for (uint16_t i = 0; i < 8; ++i) m.FarWrite8(table.Plus(8 + i), desc[i]);
  const uint32_t base = table.Linear();
  // The operand of LGDT: a 16-bit limit of 15, the last byte of two 8-byte entries, then the
  // table's linear base, low byte first. A real-mode far pointer stays below 0x110000, so the top
  // byte is 0.
  const uint8_t img[6] = {15,
                          0,
                          static_cast<uint8_t>(base),
                          static_cast<uint8_t>(base >> 8),
                          static_cast<uint8_t>(base >> 16),
                          0};
  const machine::FarPtr image{m.ReadCs(), 0x500};
  for (uint16_t i = 0; i < 6; ++i) m.FarWrite8(image.Plus(i), img[i]);
  // 0x123000 + 0x2FFFF is 0x152FFF, which has bit 20 set, so the gate must be open for the write
  // to land there.
  vpctest::KbcWriteOutputPort(m, 0xDF);
  m.Lgdt(image);
  // ES must be loaded while protection is on. Only then is 0x08 looked up in the table; in real
  // mode it would just be a segment with base 0x80.
  m.WriteCr0(m.ReadCr0() | 1);
  m.LoadEs(0x08);
  m.WriteCr0(m.ReadCr0() & ~1u);
  m.EsWrite8(0x2FFFF, 0x42);
  EXPECT_EQ(rig.pc.memory().Read8(0x123000 + 0x2FFFF), 0x42);
  const auto end = rig.Ends([](machine::Machine& mm) { mm.EsRead8(0x30000); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->reason, "ES limit exceeded: offset 0x00030000 > limit 0x0002FFFF");
}

TEST(FlatModeTest, BadSelectorsAndDescriptorsAreFaults) {
  struct Case {
    uint16_t selector;
    uint8_t access;  // of the descriptor at 0x08
  };
  // The first three cases keep a good descriptor and spoil the selector; the others name entry
  // 0x08 and spoil its access byte. 0x0C is 0x08 with bit 2 set, the table indicator.
  const Case cases[] = {
      {0x18, 0x93},  // beyond the table limit
      {0x00, 0x93},  // null selector
      {0x0C, 0x93},  // local descriptor table
      {0x08, 0x13},  // not present
      {0x08, 0x89},  // a system descriptor (TSS)
      {0x08, 0x98},  // execute-only code
  };
  for (const Case& c : cases) {
    Rig rig;
    auto& m = rig.m();
    // Leaves a table in place for the load below. It goes through 0x10, so the entry at 0x08 can
    // be altered before this test uses it.
    vpctest::LoadEsThroughGdt(m, 0x10);
    const machine::FarPtr entry{m.ReadCs(), 0x108};
    // Byte 5 of a descriptor is its access byte; the base and limit stay as they were.
    m.FarWrite8(entry.Plus(5), c.access);
    const auto end = rig.Ends([&](machine::Machine& mm) {
      mm.WriteCr0(mm.ReadCr0() | 1);
      mm.LoadEs(c.selector);
    });
    ASSERT_TRUE(end) << c.selector;
    EXPECT_EQ(end->kind, EndingKind::kFault);
  }
}

struct CpuCase {
  const char* vendor;
  uint32_t max_leaf;
  uint32_t leaf1;
};

TEST(CpuidTest, LeafZeroAndOneComeFromTheBoard) {
  const CpuCase cases[] = {
      {"GenuineIntel", 2, 0x00000683},
      {"AuthenticAMD", 1, 0x00020F32},
      {"CyrixInstead", 1, 0x00000520},
  };
  for (const CpuCase& c : cases) {
    BoardConfig config;
    config.cpu_vendor = c.vendor;
    config.cpu_max_leaf = c.max_leaf;
    config.cpu_leaf1_eax = c.leaf1;
    Rig rig(config);
    const auto l0 = rig.m().Cpuid(0);
    // Twelve characters and a terminating zero, which EXPECT_STREQ needs.
    char vendor[13] = {};
    // The vendor string comes in the order EBX, EDX, ECX, low byte first: "Genu", "ineI", "ntel".
    for (int i = 0; i < 4; ++i) {
      vendor[i] = static_cast<char>(l0.ebx >> (8 * i));
      vendor[4 + i] = static_cast<char>(l0.edx >> (8 * i));
      vendor[8 + i] = static_cast<char>(l0.ecx >> (8 * i));
    }
    EXPECT_STREQ(vendor, c.vendor);
    EXPECT_EQ(l0.eax, c.max_leaf);
    EXPECT_EQ(rig.m().Cpuid(1).eax, c.leaf1);
  }
}

TEST(CpuidTest, IdFlagTogglesOnlyWhenCpuidExists) {
  for (bool has : {true, false}) {
    BoardConfig config;
    config.cpu_has_cpuid = has;
    Rig rig(config);
    auto& m = rig.m();
    // Software detects CPUID by whether this bit can be changed. Both directions are tried, since
    // a bit stuck at either value would pass one of them.
    m.WriteEflags(m.ReadEflags() | machine::kFlagId);
    const bool set = m.ReadEflags() & machine::kFlagId;
    m.WriteEflags(m.ReadEflags() & ~machine::kFlagId);
    const bool cleared = !(m.ReadEflags() & machine::kFlagId);
    EXPECT_EQ(set && cleared, has);
    const auto end = rig.Ends([](machine::Machine& mm) { mm.Cpuid(0); });
    EXPECT_EQ(end.has_value(), !has);
    if (end) {
      EXPECT_EQ(end->Status(), 250);
    }
  }
}

TEST(MsrTest, PlatformIdInBits50To52AndOtherMsrsFault) {
  for (uint8_t id : {0, 1, 4, 7}) {
    BoardConfig config;
    config.cpu_platform_id = id;
    Rig rig(config);
    const uint64_t v = rig.m().Rdmsr(0x17);
    EXPECT_EQ((v >> 50) & 7, id);
    // Nothing but the three-bit field may be set; id 4, for example, gives bit 52 alone.
    EXPECT_EQ(v & ~(uint64_t{7} << 50), 0u);
  }
  Rig rig;
  const auto end = rig.Ends([](machine::Machine& m) { m.Rdmsr(0x1B); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, EndingKind::kFault);
}

TEST(FlagsTest, BehavesAsA386OrLaterInRealMode) {
  Rig rig;
  auto& m = rig.m();
  m.WriteFlags16(m.ReadFlags16() & 0x0FFF);
  EXPECT_EQ(m.ReadFlags16() & 0xF000, 0);  // not an 8086
  // A 286 in real mode keeps bits 12-14 clear, so seeing all three set means a 386 or later.
  m.WriteFlags16(m.ReadFlags16() | 0xF000);
  EXPECT_EQ(m.ReadFlags16() & 0xF000, 0x7000);  // bit 15 stays clear
  // Processors before the 286 push SP as already decremented, so there the two values would
  // differ.
  EXPECT_EQ(m.PushSpValue(), m.ReadSp());       // not before the 286
  m.Cli();
  EXPECT_EQ(m.ReadEflags() & machine::kFlagInterrupt, 0u);
  m.Sti();
  EXPECT_NE(m.ReadEflags() & machine::kFlagInterrupt, 0u);
  EXPECT_EQ(m.Smsw() & 1, 0);
}

TEST(V86Test, MemoryManagerShowsInTheMswAndRefusesModeChanges) {
  BoardConfig config;
  config.v86_mode = true;
  const std::function<void(machine::Machine&)> privileged[] = {
      [](machine::Machine& m) { m.WriteCr0(1); },
      [](machine::Machine& m) {
        m.Lgdt({0x1000, 0});
      },
  };
  for (const auto& op : privileged) {
    Rig rig(config);
    // SMSW can be read in virtual-8086 mode, and its protection bit gives the memory manager away
    // before any privileged operation is tried.
    EXPECT_EQ(rig.m().Smsw() & 1, 1);
    const auto end = rig.Ends(op);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Status(), 250);
  }
}

}  // namespace
