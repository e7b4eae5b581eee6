// DES ECB throughput of the utility's engine beside OpenSSL's, same work.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "update/des.h"

namespace {

// A multiple of 8, so every loop over it ends on a block boundary: 65536 / 8 = 8192 DES blocks an
// iteration.
constexpr size_t kBytes = 64 * 1024;
constexpr uint8_t kKey[8] = {0x3A, 0x91, 0xC4, 0x5E, 0x07, 0xB2, 0x68, 0xDF};

void BM_DesCryptBlock(benchmark::State& state) {
  auto des = std::make_unique<DesEngine>();
  // The key schedule is built once, outside the timed loop, so the figure covers block work alone.
  DesSetKey(*des, kKey, kDesDecrypt);
  std::vector<uint8_t> in(kBytes, 0x5A), out(kBytes);
  for (auto _ : state) {
    for (size_t i = 0; i < kBytes; i += 8) DesCryptBlock(*des, in.data() + i, out.data() + i);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_DesCryptBlock);

void BM_DesCryptBlocks(benchmark::State& state) {
  auto des = std::make_unique<DesEngine>();
  DesSetKey(*des, kKey, kDesDecrypt);
  std::vector<uint8_t> in(kBytes, 0x5A), out(kBytes);
  for (auto _ : state) {
    // The last argument counts blocks, not bytes: 65536 / 8 = 8192.
    DesCryptBlocks(*des, in.data(), out.data(), kBytes / 8);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_DesCryptBlocks);

void BM_OpensslDesEcb(benchmark::State& state) {
  DES_key_schedule ks;
  DES_cblock k;
  std::copy(kKey, kKey + 8, k);
  // The unchecked call takes the key as it is. kKey does not have DES's odd parity (0x3A has four
  // one bits), so the checked variant would refuse it.
  DES_set_key_unchecked(&k, &ks);
  std::vector<uint8_t> in(kBytes, 0x5A), out(kBytes);
  for (auto _ : state) {
    for (size_t i = 0; i < kBytes; i += 8) {
      DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(in.data() + i),
                      reinterpret_cast<DES_cblock*>(out.data() + i), &ks, DES_DECRYPT);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_OpensslDesEcb);

void BM_ComputeImageMac(benchmark::State& state) {
  auto des = std::make_unique<DesEngine>();
  // 65536 + 121 = 65657 bytes are 8207 whole blocks and one byte more, so the MAC also has to deal
  // with a partial last block.
  std::vector<uint8_t> image(kBytes + 121, 0xA5);
  uint8_t mac[8];
  for (auto _ : state) {
    // The key goes in with each call, so any key set-up done inside it counts towards the time.
    ComputeImageMac(*des, kKey, image.data(), static_cast<uint32_t>(image.size()), mac);
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_ComputeImageMac);

// The same chaining work as the MAC: CBC with a zero IV over the image.
void BM_OpensslDesCbc(benchmark::State& state) {
  DES_key_schedule ks;
  DES_cblock k;
  std::copy(kKey, kKey + 8, k);
  DES_set_key_unchecked(&k, &ks);
  // 65664 bytes, which is the 65657 of BM_ComputeImageMac rounded up to whole blocks: both chain
  // over 8208 blocks.
  std::vector<uint8_t> image(kBytes + 128, 0xA5), out(image.size());
  for (auto _ : state) {
    // DES_ncbc_encrypt writes the last ciphertext block back into iv, so it must be zeroed again
    // for each iteration.
    DES_cblock iv = {0};
    DES_ncbc_encrypt(image.data(), out.data(), static_cast<long>(image.size()), &ks, &iv,
                     DES_ENCRYPT);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_OpensslDesCbc);

}  // namespace
