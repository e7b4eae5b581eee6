// Physical memory and the A20 gate.
#include "vpc/memory.h"

#include <gtest/gtest.h>

#include "rig.h"

namespace {

using vpc::PhysicalMemory;

TEST(PhysicalMemoryTest, SparseAcrossFourGigabytes) {
  // The size is 2^32 bytes, which needs the 64-bit type.
  PhysicalMemory mem(uint64_t{4096} << 20);
  mem.Write32(0xFFFFFFFC, 0xA1B2C3D4);
  mem.Write8(0x40000000, 0x5A);
  EXPECT_EQ(mem.Read32(0xFFFFFFFC), 0xA1B2C3D4u);
  EXPECT_EQ(mem.Read8(0x40000000), 0x5A);
  EXPECT_EQ(mem.Read32(0x80000000), 0u);  // never written
  // Only the two written pages count; the read at 0x80000000 allocated nothing.
  EXPECT_EQ(mem.allocated_pages(), 2u);
}

TEST(PhysicalMemoryTest, BeyondInstalledRamReadsFloatingBusAndDropsWrites) {
  PhysicalMemory mem(uint64_t{16} << 20);
  mem.Write8(0xFFFFFF, 0x11);         // last byte of RAM
  // Each byte is judged by its own address: 0x11 and 0x22 land in RAM, 0x33 and 0x44 are dropped.
  mem.Write32(0xFFFFFE, 0x44332211);  // straddles the end of RAM
  mem.Write8(0x1000000, 0x22);
  EXPECT_EQ(mem.Read8(0xFFFFFE), 0x11);
  EXPECT_EQ(mem.Read8(0xFFFFFF), 0x22);
  EXPECT_EQ(mem.Read8(0x1000000), 0xFF);
  EXPECT_EQ(mem.Read32(0x1000000), 0xFFFFFFFFu);
  EXPECT_EQ(mem.Read16(0xFFFFFF), 0xFF22);
}

TEST(PhysicalMemoryTest, AreaBelowOneMegabyteIsThereWhateverTheRamSize) {
  PhysicalMemory mem(0);
  mem.Write8(0xB8000, 'A');
  // With no RAM installed this address, below the video area, drops the write and reads 0xFF,
  // while 0xB8000 keeps its byte.
  mem.Write8(0x9FFFF, 1);
  EXPECT_EQ(mem.Read8(0xB8000), 'A');
  EXPECT_EQ(mem.Read8(0xFFFFF), 0x00);
  EXPECT_EQ(mem.Read8(0x9FFFF), 0xFF);
}

TEST(PhysicalMemoryTest, UnalignedAccessesAcrossAPageAreLittleEndian) {
  PhysicalMemory mem(uint64_t{64} << 20);
  mem.Write32(0x200FFE, 0x04030201);
  EXPECT_EQ(mem.Read8(0x200FFE), 0x01);
  EXPECT_EQ(mem.Read8(0x200FFF), 0x02);
  EXPECT_EQ(mem.Read8(0x201000), 0x03);
  EXPECT_EQ(mem.Read8(0x201001), 0x04);
  EXPECT_EQ(mem.Read16(0x200FFF), 0x0302);
  // The byte at 0x200FFD was never written, so it supplies the zero at the low end.
  EXPECT_EQ(mem.Read32(0x200FFD), 0x03020100u);
}

// Cleared, with or without the RAM backed as one block (vpc --x86), the
// memory is as built: every page absent, RAM reading 0, and writable again.
TEST(PhysicalMemoryTest, ClearedIsAsBuilt) {
  for (const bool contiguous : {false, true}) {
    PhysicalMemory mem(uint64_t{16} << 20);
    mem.Write32(0x200000, 0xA1B2C3D4);
    mem.Write8(0xF0000, 0x5A);
    if (contiguous) mem.BackRamContiguously();
    mem.Clear();
    EXPECT_EQ(mem.allocated_pages(), 0u) << contiguous;
    EXPECT_EQ(mem.HostPage(0x200000), nullptr) << contiguous;
    EXPECT_EQ(mem.Read32(0x200000), 0u) << contiguous;
    EXPECT_EQ(mem.Read8(0xF0000), 0u) << contiguous;
    EXPECT_EQ(mem.Read8(0x1000000), 0xFF) << contiguous;
    mem.Write8(0x200001, 0x11);
    EXPECT_EQ(mem.Read32(0x200000), 0x1100u) << contiguous;
    EXPECT_EQ(mem.allocated_pages(), 1u) << contiguous;
  }
}

TEST(A20Test, OffAtStartWrapsFarPointersAboveOneMegabyte) {
  vpctest::Rig rig;
  auto& m = rig.m();
  const machine::FarPtr high{0xFFFF, 0x0010};  // linear 0x100000
  // With bit 20 masked, linear 0x100000 becomes physical 0.
  m.FarWrite8(high, 0x77);
  EXPECT_EQ(m.FarRead8({0, 0}), 0x77);
  EXPECT_EQ(rig.pc.memory().Read8(0x100000), 0x00);

  vpctest::KbcWriteOutputPort(m, 0xDF);
  m.FarWrite8(high, 0x66);
  EXPECT_EQ(rig.pc.memory().Read8(0x100000), 0x66);
  // The write with the gate open went to its own cell, so address 0 keeps the earlier value.
  EXPECT_EQ(m.FarRead8({0, 0}), 0x77);

  vpctest::KbcWriteOutputPort(m, 0xDD);
  EXPECT_EQ(m.FarRead8(high), 0x77);
}

TEST(A20Test, MasksFlatAccessesThroughEs) {
  vpctest::Rig rig;
  auto& m = rig.m();
  vpctest::LoadEsThroughGdt(m, 0x08);
  m.LoadEs(0);
  m.EsWrite32(0x300000, 0xCAFEF00D);  // bit 20 set: lands at 0x200000
  EXPECT_EQ(rig.pc.memory().Read32(0x200000), 0xCAFEF00Du);
  // 0x200000 has bit 20 clear, so it reaches the same cell whether the gate is open or not.
  EXPECT_EQ(m.EsRead32(0x200000), 0xCAFEF00Du);

  vpctest::KbcWriteOutputPort(m, 0xDF);
  m.EsWrite32(0x300000, 0x12345678);
  EXPECT_EQ(rig.pc.memory().Read32(0x300000), 0x12345678u);
  EXPECT_EQ(m.EsRead32(0x200000), 0xCAFEF00Du);
}

}  // namespace
