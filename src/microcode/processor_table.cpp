#include "microcode/processor_table.h"

#include "core/run.h"
#include "formats/microcode.h"
#include "formats/mp_tables.h"
#include "microcode/patch_area.h"
#include "platform/board_services.h"

namespace {

constexpr PhysAddr kBiosSegment = 0xF0000;
constexpr uint32_t kLastSearchOffset = 0xFFFC;
constexpr uint16_t kPlatformBits = 0x7000;

bool SignatureAt(Run& run, PhysAddr a, const char* signature) {
  for (uint32_t i = 0; i < 4; ++i) {
    if (PhysReadByte(run, a + i) != static_cast<uint8_t>(signature[i])) return false;
  }
  return true;
}

// The configuration table's address from the first floating pointer whose
// bytes sum to zero; 0 when there is none or it points nowhere.
PhysAddr FindMpConfigTable(Run& run) {
  for (uint32_t offset = 0; offset <= kLastSearchOffset; ++offset) {
    const PhysAddr p = kBiosSegment + offset;
    if (!SignatureAt(run, p, kMpFloatingSignature)) continue;
    if (PhysByteSum(run, p, mpfloat::kSize) != 0) continue;
    return PhysLoad32(run, p + mpfloat::TableAddress);
  }
  return 0;
}

}  // namespace

void ReadProcessorTable(Run& run) {
  uint16_t* table = run.Mc.ProcessorTable;
  for (uint32_t i = 0; i < kProcessorTableSize; ++i) table[i] = 0;
  table[0] = CpuSignature(run);
  const uint16_t platform = table[0] & kPlatformBits;

  const PhysAddr config = FindMpConfigTable(run);
  if (config == 0 || !SignatureAt(run, config, kMpConfigSignature)) return;
  const uint16_t length = PhysLoad16(run, config + mpconfig::BaseLength);
  // A length shorter than the header holds no entries; signed, so that it
  // cannot wrap into a walk over 4 GB.
  const int32_t entries = int32_t{length} - int32_t{mpconfig::kHeaderSize};
  uint32_t k = 0;
  for (int32_t e = 0; e < entries && k < kProcessorTableSize;) {
    const PhysAddr entry = config + mpconfig::kHeaderSize + static_cast<uint32_t>(e);
    if (PhysReadByte(run, entry) != mpconfig::kProcessorEntry) {
      e += mpconfig::kOtherEntrySize;
      continue;
    }
    const uint16_t signature = PhysLoad16(run, entry + mpconfig::CpuSignature);
    table[k++] = static_cast<uint16_t>((signature & kSignatureMask) | platform);
    e += mpconfig::kProcessorEntrySize;
  }
}
