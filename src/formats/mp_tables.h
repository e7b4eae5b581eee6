// The MultiProcessor Specification 1.4 tables of a board's BIOS, as far as
// the processor list needs them: the floating pointer structure, which the
// utility finds in segment F000, and the configuration table it points to.
// The utility reads them; the virtual PC writes them with WriteMpTables.
#pragma once

#include <cstdint>

#include "support/bytes.h"

namespace mpfloat {
inline constexpr uint32_t TableAddress = 4;
inline constexpr uint32_t Length = 8;  // in 16-byte units
inline constexpr uint32_t Revision = 9;
inline constexpr uint32_t Checksum = 10;
inline constexpr uint32_t kSize = 16;
}  // namespace mpfloat
inline constexpr char kMpFloatingSignature[] = "_MP_";

namespace mpconfig {
inline constexpr uint32_t BaseLength = 4;  // 16 bits, header included
inline constexpr uint32_t Revision = 6;
inline constexpr uint32_t Checksum = 7;
inline constexpr uint32_t OemId = 8;
inline constexpr uint32_t ProductId = 16;
inline constexpr uint32_t EntryCount = 34;
inline constexpr uint32_t LocalApic = 36;
inline constexpr uint32_t kHeaderSize = 44;

// Entries: a processor entry is 20 bytes, every other type 8.
inline constexpr uint8_t kProcessorEntry = 0;
inline constexpr uint8_t kBusEntry = 1;
inline constexpr uint8_t kIoApicEntry = 2;
inline constexpr uint8_t kIoInterruptEntry = 3;
inline constexpr uint32_t kProcessorEntrySize = 20;
inline constexpr uint32_t kOtherEntrySize = 8;
// In a processor entry.
inline constexpr uint32_t ApicId = 1;
inline constexpr uint32_t ApicVersion = 2;
inline constexpr uint32_t CpuFlags = 3;  // bit 0 enabled, bit 1 boot processor
inline constexpr uint32_t CpuSignature = 4;
inline constexpr uint32_t FeatureFlags = 8;
inline constexpr uint8_t kCpuEnabled = 0x01;
inline constexpr uint8_t kCpuBoot = 0x02;
}  // namespace mpconfig
inline constexpr char kMpConfigSignature[] = "PCMP";

struct MpProcessor {
  uint32_t signature = 0;
  bool enabled = true;
};

// The floating pointer followed by the configuration table: one processor
// entry per processor (APIC id = position, the first is the boot processor),
// the ISA bus, one I/O APIC and the ExtINT line from ISA IRQ 0.
constexpr uint32_t MpTablesSize(uint32_t processors) {
  return mpfloat::kSize + mpconfig::kHeaderSize + processors * mpconfig::kProcessorEntrySize +
         3 * mpconfig::kOtherEntrySize;
}

// Writes MpTablesSize(count) bytes to `out`, which lies at physical address
// `address`; the table follows the floating pointer. Both sum to zero.
inline void WriteMpTables(uint8_t* out, uint32_t address, const MpProcessor* processors,
                          uint32_t count) {
  const uint32_t size = MpTablesSize(count);
  for (uint32_t i = 0; i < size; ++i) out[i] = 0;
  auto text = [](uint8_t* at, const char* s) {
    while (*s != 0) *at++ = static_cast<uint8_t>(*s++);
  };
  text(out, kMpFloatingSignature);
  StoreLe32(out + mpfloat::TableAddress, address + mpfloat::kSize);
  out[mpfloat::Length] = 1;
  out[mpfloat::Revision] = 4;
  out[mpfloat::Checksum] = SumComplement(ByteSum(out, mpfloat::kSize));

  uint8_t* t = out + mpfloat::kSize;
  const uint32_t table = size - mpfloat::kSize;
  text(t, kMpConfigSignature);
  StoreLe16(t + mpconfig::BaseLength, static_cast<uint16_t>(table));
  t[mpconfig::Revision] = 4;
  text(t + mpconfig::OemId, "VPC     ");
  text(t + mpconfig::ProductId, "VIRTUAL PC  ");
  StoreLe16(t + mpconfig::EntryCount, static_cast<uint16_t>(count + 3));
  StoreLe32(t + mpconfig::LocalApic, 0xFEE00000u);
  uint8_t* e = t + mpconfig::kHeaderSize;
  for (uint32_t i = 0; i < count; ++i, e += mpconfig::kProcessorEntrySize) {
    e[0] = mpconfig::kProcessorEntry;
    e[mpconfig::ApicId] = static_cast<uint8_t>(i);
    e[mpconfig::ApicVersion] = 0x11;
    e[mpconfig::CpuFlags] = static_cast<uint8_t>(
        (processors[i].enabled ? mpconfig::kCpuEnabled : 0) | (i == 0 ? mpconfig::kCpuBoot : 0));
    StoreLe32(e + mpconfig::CpuSignature, processors[i].signature);
    StoreLe32(e + mpconfig::FeatureFlags, 0x0183FBFFu);
  }
  const auto ioapic_id = static_cast<uint8_t>(count);
  e[0] = mpconfig::kBusEntry;  // bus 0: ISA
  text(e + 2, "ISA   ");
  e += mpconfig::kOtherEntrySize;
  e[0] = mpconfig::kIoApicEntry;  // enabled
  e[1] = ioapic_id;
  e[2] = 0x11;
  e[3] = 0x01;
  StoreLe32(e + 4, 0xFEC00000u);
  e += mpconfig::kOtherEntrySize;
  e[0] = mpconfig::kIoInterruptEntry;
  e[1] = 3;  // ExtINT from ISA IRQ 0 to pin 0
  e[6] = ioapic_id;
  t[mpconfig::Checksum] = SumComplement(ByteSum(t, table));
}
