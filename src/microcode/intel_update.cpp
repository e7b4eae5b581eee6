#include "microcode/intel_update.h"

#include "core/run.h"
#include "formats/microcode.h"

namespace {

constexpr uint32_t kPlatformShift = 12;

struct Extent {
  uint32_t data;
  uint32_t total;
};

Extent ExtentOf(Run& run, PhysAddr update, UpdatePlace place) {
  const uint32_t data_size = PhysReadDword(run, update + ucode::DataSize);
  const bool fixed =
      data_size == 0 || (place == UpdatePlace::kFlash && data_size == ucode::kErasedDataSize);
  if (fixed) return {ucode::kDefaultDataSize, ucode::kDefaultTotalSize};
  return {data_size, PhysReadDword(run, update + ucode::TotalSize)};
}

// The platform ID is a bit number in the flags: a boot value of 0x2673 has ID 2, so the flags must
// contain 1 << 2 = 0x04.
bool FlagsMatch(uint32_t flags, uint16_t boot) {
  const uint32_t platform = (boot >> kPlatformShift) & 0x7;
  return (flags & 0xFF & (1u << platform)) != 0;
}

bool SignatureMatches(uint32_t signature, uint32_t flags, uint16_t e, uint16_t boot) {
  return (signature & kSignatureMask) == (e & kSignatureMask) && FlagsMatch(flags, boot);
}

}  // namespace

uint32_t IntelUpdateSize(Run& run, PhysAddr update, uint32_t room, UpdatePlace place) {
  if (room < ucode::kHeaderSize) return 0;
  const Extent x = ExtentOf(run, update, place);
  // The test for a total below the header size comes before the subtraction, which would otherwise
  // wrap and let any data size through.
  if (x.total % 4 != 0 || x.total > room || x.total < ucode::kHeaderSize ||
      x.data > x.total - ucode::kHeaderSize) {
    return 0;
  }
  return x.total;
}

ExtendedTable ExtendedTableOf(Run& run, PhysAddr update, uint32_t size) {
  // A walked update from a file never has the erased data size, so the
  // flash's reading serves both places.
  const uint32_t table = ucode::kHeaderSize + ExtentOf(run, update, UpdatePlace::kFlash).data;
  if (size < table + ucode::kExtHeaderSize) return {};
  // The division rounds down, so an entry cut off by the end of the update is not counted.
  const uint32_t room = (size - table - ucode::kExtHeaderSize) / ucode::kExtEntrySize;
  const uint32_t count = PhysReadDword(run, update + table + ucode::ExtCount);
  return {update + table + ucode::kExtHeaderSize, count < room ? count : room};
}

bool UpdateMatches(Run& run, PhysAddr update, uint32_t size, uint16_t e) {
  const uint16_t boot = run.Mc.ProcessorTable[0];
  if (SignatureMatches(PhysReadDword(run, update + ucode::ProcessorSignature),
                       PhysReadDword(run, update + ucode::ProcessorFlags), e, boot)) {
    return true;
  }
  const ExtendedTable ext = ExtendedTableOf(run, update, size);
  for (uint32_t i = 0; i < ext.count; ++i) {
    const PhysAddr entry = ext.first + i * ucode::kExtEntrySize;
    if (SignatureMatches(PhysReadDword(run, entry + ucode::ExtEntrySignature),
                         PhysReadDword(run, entry + ucode::ExtEntryFlags), e, boot)) {
      return true;
    }
  }
  return false;
}

int CheckIntelUpdate(Run& run, PhysAddr update, uint32_t room) {
  if (room < ucode::kHeaderSize || PhysReadDword(run, update + ucode::HeaderVersion) != 1 ||
      PhysReadDword(run, update + ucode::DataSize) >= ucode::kDataSizeLimit) {
    return 1;
  }
  const uint32_t size = IntelUpdateSize(run, update, room, UpdatePlace::kFile);
  if (size == 0) return 1;
  uint32_t sum = 0;
  // The size is a multiple of 4, so the last dword ends exactly at the update's end. The sum wraps
  // at 32 bits: 0xFFFFFFFF + 1 counts as 0.
  for (uint32_t i = 0; i < size; i += 4) sum += PhysReadDword(run, update + i);
  return sum == 0 ? 0 : 1;
}

int CheckIntelFile(Run& run, PhysAddr file, uint32_t length) {
  uint32_t o = 0;
  do {
    if (CheckIntelUpdate(run, file + o, length - o) != 0) return 1;
    o += IntelUpdateSize(run, file + o, length - o, UpdatePlace::kFile);
  } while (o < length && IntelUpdateSize(run, file + o, length - o, UpdatePlace::kFile) != 0);
  return 0;
}
