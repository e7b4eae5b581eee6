#include "lib/packing.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace omf {
namespace {

constexpr char kMarkerText[] = "QRXPAC";

// The fill byte of the marker that starts at p, or -1; bytes past the end
// count as zero, which never completes the marker text.
int MarkerFill(std::span<const uint8_t> data, size_t p) {
  if (data.size() - p < 8 || std::memcmp(&data[p], kMarkerText, 6) != 0) return -1;
  if (data[p + 6] == 'F' && data[p + 7] == 'F') return 0xFF;
  if (data[p + 6] == '0' && data[p + 7] == '0') return 0x00;
  return -1;
}

void AppendMarker(Bytes& out, uint8_t fill, uint32_t n) {
  const Bytes m = MakeMarker(fill, n);
  out.insert(out.end(), m.begin(), m.end());
}

}  // namespace

Bytes MakeMarker(uint8_t fill, uint32_t n) {
  if (fill != 0xFF && fill != 0x00) throw Error("markers stand for runs of 0xFF or 0x00 only");
  Bytes m(kMarkerText, kMarkerText + 6);
  m.push_back(fill == 0xFF ? 'F' : '0');
  m.push_back(fill == 0xFF ? 'F' : '0');
  m.resize(kMarkerSize);
  StoreLe32(&m[8], n);
  return m;
}

Bytes Pack(std::span<const uint8_t> plain, size_t min_run) {
  if (min_run == 0) throw Error("the shortest run to pack must be at least 1 byte");
  Bytes out;
  out.reserve(plain.size());
  size_t i = 0;
  while (i < plain.size()) {
    const uint8_t b = plain[i];
    if (b == 0xFF || b == 0x00) {
      size_t j = i;
      while (j < plain.size() && plain[j] == b) ++j;
      if (j - i >= min_run) {
        for (size_t left = j - i; left > 0;) {
          const uint32_t n = static_cast<uint32_t>(std::min<size_t>(left, UINT32_MAX));
          AppendMarker(out, b, n);
          left -= n;
        }
      } else {
        const auto literal = plain.subspan(i, j - i);
        out.insert(out.end(), literal.begin(), literal.end());
      }
      i = j;
      continue;
    }
    // The reader would take these bytes as a marker; a zero-length marker
    // in front makes it take the "Q" as it is.
    if (MarkerFill(plain, i) >= 0) AppendMarker(out, 0x00, 0);
    out.push_back(b);
    ++i;
  }
  return out;
}

Expansion UnpackUpTo(std::span<const uint8_t> stored, size_t limit) {
  Expansion e;
  Bytes& out = e.bytes;
  out.reserve(std::min(stored.size(), limit));
  // False once the limit is reached and more was to come.
  auto deliver = [&](uint8_t value, size_t count) {
    const size_t room = limit - out.size();
    out.insert(out.end(), std::min(count, room), value);
    e.more = count > room;
    return !e.more;
  };
  size_t p = 0;
  while (p < stored.size()) {
    const int fill = MarkerFill(stored, p);
    if (fill < 0) {
      if (!deliver(stored[p++], 1)) break;
      continue;
    }
    uint8_t length[4] = {};
    for (size_t k = 0; k < 4 && p + 8 + k < stored.size(); ++k) length[k] = stored[p + 8 + k];
    const uint32_t n = LoadLe32(length);
    p += kMarkerSize;
    if (n > 0) {
      if (!deliver(static_cast<uint8_t>(fill), n)) break;
    } else if (p < stored.size()) {
      if (!deliver(stored[p++], 1)) break;
    }
  }
  return e;
}

Bytes Unpack(std::span<const uint8_t> stored, size_t limit) {
  Expansion e = UnpackUpTo(stored, limit);
  if (e.more) {
    throw Error("the packed data expand to more than " + std::to_string(limit) + " bytes");
  }
  return std::move(e.bytes);
}

bool HoldsMarkers(std::span<const uint8_t> stored) {
  // The reader takes a literal byte for itself until it meets a marker.
  for (size_t p = 0; p < stored.size(); ++p) {
    if (MarkerFill(stored, p) >= 0) return true;
  }
  return false;
}

bool IsPackedUpdateFile(std::span<const uint8_t> stored) {
  if (!HoldsMarkers(stored)) return false;
  const Expansion header = UnpackUpTo(stored, kHeaderSize);
  if (header.bytes.size() < kHeaderSize) return false;
  const uint32_t file_size = FileSizeOf(header.bytes.data());
  if (file_size == stored.size()) return false;
  const Expansion all = UnpackUpTo(stored, file_size);
  return !all.more && all.bytes.size() == file_size;
}

}  // namespace omf
