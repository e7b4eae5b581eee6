// The main job in one process: ROMSMITH.EXE BIOS.ENC /Y on a 16-sector
// board, from the utility's entry to the cold restart, with a sealed and
// encrypted update of 1 MB + 121 bytes. Beside it, OpenSSL's DES doing only
// the decryption and the MAC of the same bytes: the cryptographic floor of
// the job. The main job reports its time as a multiple of that floor
// (counter x_openssl_floor).

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "encrypted_update.h"
#include "formats/update_file.h"
#include "vpc/board.h"
#include "vpc/runner.h"

namespace {

using bench::Bytes;
using Fixture = bench::EncryptedUpdate;

Fixture& TheFixture(uint8_t restart_kind = kRestartCold) {
  if (restart_kind == kRestartCold) {
    static Fixture cold(kRestartCold);
    return cold;
  }
  static Fixture dos(kRestartDos);
  return dos;
}

using bench::OpensslDecryptAndMac;

double FloorSeconds(const Fixture& f) { return bench::OpensslFloorSeconds(f.stored); }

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
