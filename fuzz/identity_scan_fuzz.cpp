// The identity block scan over arbitrary bytes in the upper BIOS area
// 0xE0000-0xFFFFF: the first tag whose length's bytes sum to zero is the
// block, and the maker line is left out only for a block of type 1 or 2
// that does not carry the maker's name.
//
// Input: the start of the bytes in that area in units of two bytes (16 bits),
// then the bytes; the rest of the area is zero.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "driver/run_sequence.h"
#include "fuzz_rig.h"
#include "support/bytes.h"

namespace {

constexpr uint32_t kAreaBase = 0xE0000;
constexpr uint32_t kAreaSize = 0x20000;
constexpr uint8_t kTag[4] = {'O', 'S', 0xC9, 0x4D};
constexpr char kMaker[] = " norvale kestrel ";

// The area as real-mode addresses reach it (a block at its very end wraps).
struct Area {
  vpc::Pc& pc;
  uint8_t At(uint32_t linear, uint32_t i) const {
    const machine::FarPtr p{static_cast<uint16_t>(linear >> 4),
                            static_cast<uint16_t>(linear & 0xF)};
    return pc.ReadLinear8(p.Plus(i).Linear());
  }
};

uint32_t ExpectedBlock(const Area& area) {
  for (uint32_t a = kAreaBase; a < kAreaBase + kAreaSize; ++a) {
    bool tag = true;
    for (uint32_t i = 0; i < 4 && tag; ++i) tag = area.At(a, i) == kTag[i];
    if (!tag) continue;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < area.At(a, 4); ++i) sum = static_cast<uint8_t>(sum + area.At(a, i));
    if (sum == 0) return a;
  }
  return 0;
}

bool CarriesMaker(const Area& area, uint32_t block) {
  for (uint32_t start = 25; start <= 134; ++start) {
    bool match = true;
    for (uint32_t i = 0; i < sizeof kMaker - 1 && match; ++i)
      match = std::tolower(area.At(block, start + i)) == kMaker[i];
    if (match) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t start = 2u * LoadLe16(data);
  data += 2;
  size -= 2;

  fuzz::Rig rig(fuzz::DefaultBoard());
  vpc::Pc& pc = rig.pc();
  const std::vector<uint8_t> zero(kAreaSize, 0);
  pc.memory().WriteBlock(kAreaBase, zero.data(), zero.size());
  pc.memory().WriteBlock(kAreaBase + start, data, std::min<size_t>(size, kAreaSize - start));

  const Area area{pc};
  const uint32_t expected = ExpectedBlock(area);
  const machine::FarPtr block = FindIdentityBlock(rig.run());
  if ((block.seg == 0 ? 0 : block.Linear()) != expected) __builtin_trap();

  const int show = ShowMakerLine(rig.run());
  const uint8_t type = expected ? area.At(expected, 6) : 0;
  const bool leave_out = expected && (type == 1 || type == 2) && !CarriesMaker(area, expected);
  if (show != (leave_out ? 0 : 1)) __builtin_trap();
  return 0;
}
