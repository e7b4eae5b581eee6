// The main job in one process: ROMSMITH.EXE BIOS.ENC /Y on a 16-sector
// board, from the utility's entry to the cold restart, with a sealed and
// encrypted update of 1 MB + 121 bytes. Beside it, OpenSSL's DES doing only
// the decryption and the MAC of the same bytes: the cryptographic floor of
// the job. The main job reports its time as a multiple of that floor
// (counter x_openssl_floor).

#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/des.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "build_settings.h"
#include "lib/builders.h"
#include "lib/cipher.h"
#include "lib/omf.h"
#include "vpc/board.h"
#include "vpc/runner.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFileSize = 0x100079;  // 1 MB + 121 bytes
constexpr size_t kMacField = 0x60;

struct Fixture {
  fs::path dir;
  vpc::Board board = vpc::Board::FromConfig(vpc::BoardConfig{});
  Bytes plain, stored;

  explicit Fixture(uint8_t restart_kind) {
    dir = fs::temp_directory_path() /
          ("romsmith-bench-" + std::to_string(::getpid()) + "-" + std::to_string(restart_kind));
    fs::create_directories(dir);
    Bytes content(kFileSize - kHeaderSize - 1);
    std::mt19937 rng(7);
    for (auto& b : content) b = static_cast<uint8_t>(0x80 | (rng() & 0x7F));
    omf::Header h;
    h.SetBiosKind(2);
    h.SetRestartKind(restart_kind);
    h.SystemId = board.config.board_id.value_or(0) & ~0x000F0000u;
    h.SectorMask = 0xFFFF;
    h.AuthType = 1;
    h.IdText = "00000000";
    plain = omf::BuildBios(h, 0x41170A00, content);
    omf::Seal(plain);
    stored = omf::Encrypt(plain);
    std::ofstream(dir / "BIOS.ENC", std::ios::binary)
        .write(reinterpret_cast<const char*>(stored.data()),
               static_cast<std::streamsize>(stored.size()));
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& TheFixture(uint8_t restart_kind = kRestartCold) {
  if (restart_kind == kRestartCold) {
    static Fixture cold(kRestartCold);
    return cold;
  }
  static Fixture dos(kRestartDos);
  return dos;
}

DES_key_schedule Schedule(const uint8_t* key) {
  DES_cblock k;
  std::memcpy(k, key, 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  return ks;
}

// ECB with ciphertext stealing for the final partial block, then the
// CBC-MAC with the MAC field counted as fill bytes and the last byte as
// zero. Returns whether the MAC matches (the bytes are the utility's).
bool OpensslDecryptAndMac(const Bytes& stored, Bytes& plain, Bytes& scratch) {
  const DES_key_schedule ks = Schedule(settings::kKey1);
  const size_t n = stored.size();
  const size_t tail = n % 8;
  const size_t full = n / 8;
  plain.resize(n);
  for (size_t i = 0; i + (tail ? 1 : 0) < full; ++i) {
    DES_ecb_encrypt(
        reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(stored.data()) + 8 * i),
        reinterpret_cast<DES_cblock*>(plain.data() + 8 * i), const_cast<DES_key_schedule*>(&ks),
        DES_DECRYPT);
  }
  if (tail != 0) {
    const size_t last = 8 * (full - 1);
    DES_cblock v, b, out;
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(stored.data()) + last),
                    &v, const_cast<DES_key_schedule*>(&ks), DES_DECRYPT);
    std::memcpy(plain.data() + last + 8, v, tail);
    std::memcpy(b, stored.data() + last + 8, tail);
    std::memcpy(b + tail, v + tail, 8 - tail);
    DES_ecb_encrypt(&b, &out, const_cast<DES_key_schedule*>(&ks), DES_DECRYPT);
    std::memcpy(plain.data() + last, out, 8);
  }

  // The MAC key of AuthType 1, KeySelector 0: key 2, which holds key 1.
  scratch.assign(plain.begin(), plain.end());
  std::fill(scratch.begin() + kMacField, scratch.begin() + kMacField + 8, settings::kBlankMacFill);
  scratch[n - 1] = 0;
  scratch.resize((n + 7) / 8 * 8, 0);
  DES_key_schedule mac_ks = Schedule(settings::kKey1);
  DES_cblock iv = {};
  DES_ncbc_encrypt(scratch.data(), scratch.data(), static_cast<long>(scratch.size()), &mac_ks, &iv,
                   DES_ENCRYPT);
  return std::memcmp(scratch.data() + scratch.size() - 8, plain.data() + kMacField, 8) == 0;
}

double FloorSeconds(const Fixture& f) {
  Bytes plain, scratch;
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    OpensslDecryptAndMac(f.stored, plain, scratch);
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void BM_OpensslDecryptAndMac(benchmark::State& state) {
  const Fixture& f = TheFixture();
  Bytes plain, scratch;
  for (auto _ : state) {
    const bool ok = OpensslDecryptAndMac(f.stored, plain, scratch);
    benchmark::DoNotOptimize(ok);
  }
  if (!OpensslDecryptAndMac(f.stored, plain, scratch) || plain != f.plain) {
    state.SkipWithError("OpenSSL does not read the file as the utility does");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.stored.size()));
}
BENCHMARK(BM_OpensslDecryptAndMac)->Unit(benchmark::kMillisecond);

// state.range(0): the RestartKind of the file. The cold restart waits 400
// times 10 ms of virtual time, polling the refresh bit; the return to DOS
// shows the job without that countdown.
void BM_MainJobEncryptedUpdate(benchmark::State& state) {
  const auto restart_kind = static_cast<uint8_t>(state.range(0));
  const vpc::EndingKind ending =
      restart_kind == kRestartCold ? vpc::EndingKind::kColdRestart : vpc::EndingKind::kExit;
  Fixture& f = TheFixture(restart_kind);
  const Bytes want(f.plain.begin() + kHeaderSize, f.plain.begin() + kHeaderSize + 0x100000);
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vpc::Board board = f.board;
    std::string out, err;
    vpc::PcOptions options;
    options.dos_directory = f.dir.string();
    options.streams.stdout_sink = &out;
    options.streams.stderr_sink = &err;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const vpc::RunResult r = vpc::RunUtility(board, {"ROMSMITH.EXE", "BIOS.ENC", "/Y"}, options);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    if (r.ending.kind != ending || r.ending.code != 0 || board.flash != want) {
      state.SkipWithError(("the update did not end as its file asks: " + out + err).c_str());
      break;
    }
    state.ResumeTiming();
  }
  if (state.iterations() > 0) {
    state.counters["x_openssl_floor"] =
        total / static_cast<double>(state.iterations()) / FloorSeconds(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.stored.size()));
}
BENCHMARK(BM_MainJobEncryptedUpdate)
    ->ArgName("restart_kind")
    ->Arg(kRestartCold)
    ->Arg(kRestartDos)
    ->Unit(benchmark::kMillisecond);

}  // namespace
