// The packed stored form: runs of 0xFF or 0x00 bytes as 12-byte markers
// ("QRXPACFF" or "QRXPAC00" and a 32-bit little-endian length).
//
// Unpack is the host's one copy of the utility's expansion rule (the
// utility's own reader needs a running virtual PC): at every place where a
// literal byte would be taken, eight marker characters start a marker, its
// length bytes count as zero where the file has ended, and a marker of
// length 0 makes the next byte literal without a marker test. The utility's
// 16 KB windows and request sizes do not change what it delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/omf.h"

namespace omf {

inline constexpr size_t kMarkerSize = 12;
inline constexpr size_t kDefaultMinRun = 32;
// Expansion stops here: a file of the utility is at most 1 MB + 121 bytes.
inline constexpr size_t kDefaultUnpackLimit = 16u << 20;

// A marker for a run of n bytes of `fill` (0xFF or 0x00).
Bytes MakeMarker(uint8_t fill, uint32_t n);

// Runs of at least min_run equal 0xFF or 0x00 bytes become markers. Literal
// data that spells a marker is escaped with a zero-length marker in front,
// so Unpack(Pack(x)) == x for every x.
Bytes Pack(std::span<const uint8_t> plain, size_t min_run = kDefaultMinRun);

// The bytes the utility's packed reader delivers for this stored file.
// Refuses to deliver more than `limit` bytes.
Bytes Unpack(std::span<const uint8_t> stored, size_t limit = kDefaultUnpackLimit);

// The first `limit` bytes the packed reader delivers, and whether it would
// deliver more.
struct Expansion {
  Bytes bytes;
  bool more = false;
};
Expansion UnpackUpTo(std::span<const uint8_t> stored, size_t limit);

// Whether the packed reader delivers anything other than the stored bytes.
bool HoldsMarkers(std::span<const uint8_t> stored);

// Whether an update file is stored packed: its length is not its FileSize,
// but the packed reader delivers exactly FileSize bytes. A plain image whose
// bytes merely spell marker texts is not packed.
bool IsPackedUpdateFile(std::span<const uint8_t> stored);

}  // namespace omf
