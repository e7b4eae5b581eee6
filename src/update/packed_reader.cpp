// The packed reader: literal bytes come from a 16384-byte window read with
// 11 bytes of look-ahead, so that a marker starting in the window's last
// byte is still whole; runs are produced from their counters alone.

#include "update/packed_reader.h"

#include "core/run.h"

namespace {

constexpr uint32_t kMarkerSize = 12;
constexpr uint16_t kWindowRead = kPackedWindow + kPackedLookAhead;

enum class MarkerKind { kNone, kFf, kZero };

MarkerKind MarkerAt(const uint8_t* p) {
  constexpr char kPrefix[] = "QRXPAC";
  for (int i = 0; i < 6; ++i) {
    if (p[i] != static_cast<uint8_t>(kPrefix[i])) return MarkerKind::kNone;
  }
  if (p[6] == 'F' && p[7] == 'F') return MarkerKind::kFf;
  if (p[6] == '0' && p[7] == '0') return MarkerKind::kZero;
  return MarkerKind::kNone;
}

// Reads the next window. False at the end of the file. A read or seek error
// counts as the end, for good, so that the caller's length and byte-sum
// checks refuse the file rather than see data from the wrong place.
bool Refill(Run& run, machine::FileHandle file) {
  PackedReader& pr = run.Packed;
  if (pr.AtEnd) return false;
  __builtin_memset(pr.Buffer, 0, sizeof pr.Buffer);
  pr.BytesInBuffer = 0;
  pr.AtEnd = true;
  // Skip the look-ahead bytes that a marker has already consumed.
  const int32_t skip = static_cast<int32_t>(pr.Position - kPackedWindow);
  if (skip != 0 && run.M.DosSeek(file, skip, machine::SeekOrigin::kCurrent) < 0) return false;
  const int32_t n = run.M.DosRead(file, pr.Buffer, kWindowRead);
  if (n <= 0) return false;
  if (static_cast<uint32_t>(n) >= kPackedWindow) {
    // The look-ahead is read again as the start of the next window.
    const int32_t back = n - static_cast<int32_t>(kPackedWindow);
    if (back != 0 && run.M.DosSeek(file, -back, machine::SeekOrigin::kCurrent) < 0) return false;
  }
  pr.AtEnd = false;
  pr.BytesInBuffer = static_cast<uint32_t>(n);
  pr.Position = 0;
  return true;
}

}  // namespace

void ResetPackedReader(PackedReader& reader) {
  reader.Position = kPackedWindow;
  reader.BytesInBuffer = 0;
  reader.FfRunLength = 0;
  reader.FfRunCounter = 0;
  reader.ZeroRunLength = 0;
  reader.ZeroRunCounter = 0;
  reader.AtEnd = false;
}

int32_t PackedRead(Run& run, machine::FileHandle file, uint8_t* dest, uint16_t count) {
  PackedReader& pr = run.Packed;
  uint32_t d = 0;
  while (d < count) {
    if (pr.ZeroRunLength != 0) {
      if (pr.ZeroRunLength > pr.ZeroRunCounter) {
        ++pr.ZeroRunCounter;
      } else {
        pr.ZeroRunLength = 0;
      }
    }
    if (pr.FfRunLength != 0) {
      if (pr.FfRunLength > pr.FfRunCounter) {
        ++pr.FfRunCounter;
      } else {
        pr.FfRunLength = 0;
      }
    }
    if (pr.ZeroRunLength == 0 && pr.FfRunLength == 0) {
      if (pr.Position >= kPackedWindow && !Refill(run, file)) break;
      // The buffer is cleared before each read, so a marker cut off by the
      // end of the file is tested against zeros: fewer than its 8 characters
      // stay literal, a cut length counts its missing bytes as zero.
      const uint8_t* p = pr.Buffer + pr.Position;
      if (*p == 'Q') {
        const MarkerKind kind = MarkerAt(p);
        if (kind != MarkerKind::kNone) {
          __builtin_memcpy(pr.Marker, p, kMarkerSize);
          const uint32_t n = uint32_t{p[8]} | (uint32_t{p[9]} << 8) | (uint32_t{p[10]} << 16) |
                             (uint32_t{p[11]} << 24);
          if (kind == MarkerKind::kFf) {
            pr.FfRunLength = n;
            pr.FfRunCounter = 1;
          } else {
            pr.ZeroRunLength = n;
            pr.ZeroRunCounter = 1;
          }
          pr.Position += kMarkerSize;
        }
      }
    }
    if (pr.FfRunLength != 0) {
      dest[d] = 0xFF;
    } else if (pr.ZeroRunLength != 0) {
      dest[d] = 0x00;
    } else {
      if (pr.Position >= kPackedWindow && !Refill(run, file)) break;
      if (pr.Position >= pr.BytesInBuffer) break;
      dest[d] = pr.Buffer[pr.Position++];
    }
    ++d;
  }
  return static_cast<int32_t>(d);
}
