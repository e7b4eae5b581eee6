// The packed reader on arbitrary files: never writes past a request, ends,
// and delivers exactly what omftool's expansion says.
#include <cstdint>
#include <vector>

#include "fuzz_rig.h"
#include "lib/packing.h"
#include "update/packed_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  // Enough to cross several windows; a longer run only repeats itself.
  constexpr size_t kLimit = 1 << 18;

  fuzz::Rig rig(fuzz::DefaultBoard());
  Run& run = rig.run();
  const machine::FileHandle h = rig.Open("FUZZ.OMF", data, size);
  if (h < 0) __builtin_trap();
  ResetPackedReader(run.Packed);

  std::vector<uint8_t> got;
  for (size_t i = 0;; ++i) {
    const uint16_t count = fuzz::RequestSize(selector, i);
    // Exactly `count` bytes, so that a write past them is an overflow.
    std::vector<uint8_t> buf(count);
    const int32_t n = PackedRead(run, h, buf.data(), count);
    if (n < 0 || n > count) __builtin_trap();
    got.insert(got.end(), buf.begin(), buf.begin() + n);
    if (n < count || got.size() > kLimit) break;
  }
  run.M.DosClose(h);

  if (got.size() <= kLimit) {
    const omf::Bytes expected = omf::Unpack(std::span<const uint8_t>(data, size), kLimit + 65536);
    if (expected != got) __builtin_trap();
  }
  return 0;
}
