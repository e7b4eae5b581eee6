// Processor microcode as the flash and the microcode files carry it: the
// patch area header, the Intel microcode update with its extended signature
// table, the entries of the older entry layout, and the AMD equivalence
// block and patches. The utility reads these layouts; the virtual PC and
// omftool build them with the writers below (inline, so that the utility's
// own image carries none of them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/bytes.h"

// The 16-byte header that starts every patch area in the flash: the tag
// '6', 'P', 0xC9, 0x4D, then a name that tells the Intel area from the AMD
// one.
namespace patcharea {
inline constexpr uint32_t Tag = 0;
inline constexpr uint32_t Name = 4;
inline constexpr uint32_t Size = 8;  // 16 bits
inline constexpr uint32_t Zero = 10;
inline constexpr uint32_t Format = 14;
inline constexpr uint32_t Checksum = 15;
inline constexpr uint32_t kHeaderSize = 16;
}  // namespace patcharea

inline constexpr uint8_t kPatchAreaTag[4] = {'6', 'P', 0xC9, 0x4D};
inline constexpr char kIntelAreaName[] = "_P6_";
inline constexpr char kAmdAreaName[] = "_K7_";

// Format byte of the Intel area. In the entry layout the size counts the
// whole area and the checksum byte makes its bytes sum to zero; in the
// update layouts the size counts the bytes after the header.
inline constexpr uint8_t kEntryFormat = 0;
inline constexpr uint8_t kSlotFormat = 1;  // updates of exactly 2048 bytes
inline constexpr uint8_t kFreeFormat = 2;  // updates of any size

// An entry of the entry layout, and the "P6_" file that carries one: a
// 16-byte header ('D', 'U', 0xC9, 0x4D, the processor signature in bits 0-11
// of the word at 4, the content length at 8), the content, all bytes summing
// to zero.
namespace p6entry {
inline constexpr uint32_t Signature = 4;
inline constexpr uint32_t Length = 8;
inline constexpr uint32_t kHeaderSize = 16;
}  // namespace p6entry
inline constexpr uint8_t kEntryTag[4] = {'D', 'U', 0xC9, 0x4D};

// The Intel microcode update: a 48-byte header, the data and, when the
// total size leaves room, an extended signature table.
namespace ucode {
inline constexpr uint32_t HeaderVersion = 0;
inline constexpr uint32_t UpdateRevision = 4;
inline constexpr uint32_t Date = 8;  // 0xMMDDYYYY
inline constexpr uint32_t ProcessorSignature = 12;
inline constexpr uint32_t Checksum = 16;
inline constexpr uint32_t LoaderRevision = 20;
inline constexpr uint32_t ProcessorFlags = 24;
inline constexpr uint32_t DataSize = 28;
inline constexpr uint32_t TotalSize = 32;
inline constexpr uint32_t kHeaderSize = 48;

// A data size of 0 stands for the original fixed size. In the flash an
// erased slot (all 0xFF) is taken the same way.
inline constexpr uint32_t kDefaultDataSize = 2000;
inline constexpr uint32_t kDefaultTotalSize = 2048;
inline constexpr uint32_t kErasedDataSize = 0xFFFFFFFFu;
// Data sizes from here on are refused.
inline constexpr uint32_t kDataSizeLimit = 0x10000;

// The extended signature table: count, checksum and 12 reserved bytes,
// then 12-byte entries of signature, processor flags and checksum.
inline constexpr uint32_t ExtCount = 0;
inline constexpr uint32_t ExtChecksum = 4;
inline constexpr uint32_t kExtHeaderSize = 20;
inline constexpr uint32_t ExtEntrySignature = 0;
inline constexpr uint32_t ExtEntryFlags = 4;
inline constexpr uint32_t ExtEntryChecksum = 8;
inline constexpr uint32_t kExtEntrySize = 12;
}  // namespace ucode

// Bits 0-11 of a processor signature: stepping, model and family.
inline constexpr uint32_t kSignatureMask = 0xFFF;

// Writes the checksums of an update whose fields, data and extended table are
// in place: the main checksum over header and data, each extended entry's
// checksum (what the main one would be for that entry's signature and
// flags), and the extended table's checksum over the table. All dwords of
// the update then sum to zero, over header and data as over the whole.
inline void SealIntelUpdate(uint8_t* update) {
  const uint32_t data_size = LoadLe32(update + ucode::DataSize);
  const uint32_t data = data_size == 0 ? ucode::kDefaultDataSize : data_size;
  const uint32_t total =
      data_size == 0 ? ucode::kDefaultTotalSize : LoadLe32(update + ucode::TotalSize);
  auto sum = [&](uint32_t from, uint32_t to) {
    uint32_t s = 0;
    for (uint32_t i = from; i + 4 <= to; i += 4) s += LoadLe32(update + i);
    return s;
  };
  StoreLe32(update + ucode::Checksum, 0);
  StoreLe32(update + ucode::Checksum, 0u - sum(0, ucode::kHeaderSize + data));
  const uint32_t ext = ucode::kHeaderSize + data;
  if (total < ext + ucode::kExtHeaderSize) return;
  const uint32_t base = LoadLe32(update + ucode::ProcessorSignature) +
                        LoadLe32(update + ucode::ProcessorFlags) +
                        LoadLe32(update + ucode::Checksum);
  const uint32_t count = LoadLe32(update + ext + ucode::ExtCount);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = update + ext + ucode::kExtHeaderSize + size_t{i} * ucode::kExtEntrySize;
    if (entry + ucode::kExtEntrySize > update + total) break;
    StoreLe32(entry + ucode::ExtEntryChecksum, base - LoadLe32(entry + ucode::ExtEntrySignature) -
                                                   LoadLe32(entry + ucode::ExtEntryFlags));
  }
  StoreLe32(update + ext + ucode::ExtChecksum, 0);
  StoreLe32(update + ext + ucode::ExtChecksum, 0u - sum(ext, total));
}

// The patch area header: tag, name, size, zeros, the format byte and a last
// byte that makes the 16 header bytes sum to zero (the AMD area needs that;
// an entry-layout area reseals it over the whole area).
inline void WritePatchAreaHeader(uint8_t* area, const char* name, uint16_t size, uint8_t format) {
  for (uint32_t i = 0; i < 4; ++i) {
    area[patcharea::Tag + i] = kPatchAreaTag[i];
    area[patcharea::Name + i] = static_cast<uint8_t>(name[i]);
  }
  StoreLe16(area + patcharea::Size, size);
  for (uint32_t i = patcharea::Zero; i < patcharea::kHeaderSize; ++i) area[i] = 0;
  area[patcharea::Format] = format;
  area[patcharea::Checksum] = SumComplement(ByteSum(area, patcharea::kHeaderSize));
}

// AMD: the equivalence block that maps processor identifications to the
// identifiers of their patches, in the area and in the files.
namespace amdblock {
inline constexpr uint32_t Length = 1;  // 16 bits
inline constexpr uint32_t Family = 3;
inline constexpr uint32_t Revision = 4;
inline constexpr uint32_t PatchCount = 8;  // 16 bits, in files
inline constexpr uint32_t Table = 10;      // entries: AmdCpuId, EquivalenceId
inline constexpr uint32_t kEntrySize = 4;
}  // namespace amdblock

// AMD patch, 2048 bytes.
namespace amdpatch {
inline constexpr uint32_t DateCode = 0;
inline constexpr uint32_t PatchId = 4;
inline constexpr uint32_t DataChecksum = 12;
inline constexpr uint32_t EquivalenceId = 24;  // 16 bits
inline constexpr uint32_t kChecksumFrom = 64;
inline constexpr uint32_t kChecksumTo = 960;  // 224 dwords
inline constexpr uint32_t kSize = 2048;
}  // namespace amdpatch

// The 16-byte header of "AMDCPUP.K7" and "AMDCPUP.K8", its bytes summing to
// zero.
inline constexpr uint32_t kAmdFileHeaderSize = 16;
inline constexpr uint8_t kAmdFamilyK7 = 0;
inline constexpr uint8_t kAmdFamilyK8 = 1;

// The sum of the patch data dwords that the checksum field carries.
inline uint32_t AmdPatchDataSum(const uint8_t* patch) {
  uint32_t s = 0;
  for (uint32_t i = amdpatch::kChecksumFrom; i < amdpatch::kChecksumTo; i += 4)
    s += LoadLe32(patch + i);
  return s;
}

// Two date codes compare by their lower halves first.
constexpr uint32_t AmdDateKey(uint32_t date_code) { return (date_code << 16) | (date_code >> 16); }
