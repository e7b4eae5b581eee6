// The accessor path: FindTaggedBlock over 16 MB of physical memory through
// the six accessors of the virtual PC, beside the same search as a plain
// byte loop over a host buffer of the same size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/run.h"
#include "platform/phys_memory.h"
#include "vpc/board.h"
#include "vpc/pc.h"

namespace {

constexpr uint32_t kStart = 0x1000000;
constexpr uint32_t kLength = 16u << 20;
constexpr uint32_t kTag = MakeTag('M', 'K');

// A pattern with many first-byte matches and no valid block, so that the
// search walks the whole range.
uint8_t PatternByte(uint32_t i) { return (i % 97 == 0) ? 'M' : static_cast<uint8_t>(i * 31 + 7); }

struct Fixture {
  vpc::Board board = vpc::Board::FromConfig([] {
    vpc::BoardConfig config;
    config.ram_mb = 64;
    return config;
  }());
  std::unique_ptr<vpc::Pc> pc = std::make_unique<vpc::Pc>(board, vpc::PcOptions{});
  Run run{pc->machine()};

  Fixture() {
    EnterFlatMode(run);
    for (uint32_t i = 0; i < kLength; ++i) pc->memory().Write8(kStart + i, PatternByte(i));
  }
};

void BM_FindTaggedBlockAccessors(benchmark::State& state) {
  static Fixture fixture;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindTaggedBlock(fixture.run, kStart, kLength, kTag));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLength);
}
BENCHMARK(BM_FindTaggedBlockAccessors)->Unit(benchmark::kMillisecond);

// The same search over a host buffer: the floor the accessor path is
// measured against.
uint32_t FindInBuffer(const uint8_t* data, uint32_t length, uint32_t tag) {
  for (uint32_t p = 0; p < length; ++p) {
    if (data[p] != static_cast<uint8_t>(tag)) continue;
    uint32_t word;
    std::memcpy(&word, data + p, 4);
    if (word != tag) continue;
    uint8_t sum = 0;
    for (uint32_t k = 0; k < data[p + 4]; ++k) sum = static_cast<uint8_t>(sum + data[p + k]);
    if (sum == 0) return p;
  }
  return 0xFFFFFFFF;
}

void BM_FindTaggedBlockPlainLoop(benchmark::State& state) {
  static std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> b(kLength + 300);
    for (uint32_t i = 0; i < kLength; ++i) b[i] = PatternByte(i);
    return b;
  }();
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindInBuffer(buffer.data(), kLength, kTag));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLength);
}
BENCHMARK(BM_FindTaggedBlockPlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace
