// LoadUpdateFile of a sealed 1 MB + 121 byte ".ENC" update: the header and
// its checks, the decrypting reader, one PhysWriteByte per byte and the MAC
// over the image in extended memory, beside OpenSSL's DES doing only the
// decryption and the MAC of the same bytes (counter x_openssl_floor).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/options.h"
#include "core/run.h"
#include "encrypted_update.h"
#include "formats/update_file.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "update/des.h"
#include "update/loader.h"
#include "vpc/ending.h"
#include "vpc/pc.h"

namespace {

void BM_LoadUpdateFileEncrypted(benchmark::State& state) {
  static bench::EncryptedUpdate update(kRestartCold);
  vpc::Board board = update.board;
  std::string out, err;
  vpc::PcOptions options;
  options.dos_directory = update.dir.string();
  options.streams.stdout_sink = &out;
  options.streams.stderr_sink = &err;
  vpc::Pc pc(board, options);
  auto run = std::make_unique<Run>(pc.machine());
  InitKeyStore(run->Keys);
  QueryBoard(*run);
  PlaceWorkAreas(*run);
  EnterFlatMode(*run);
  run->OptionFlags = opt::FileNamed | opt::Y;  // the release question answers itself
  static char name[] = "BIOS.ENC";
  run->UpdateFileName = name;

  double total = 0;
  for (auto _ : state) {
    out.clear();
    const auto t0 = std::chrono::steady_clock::now();
    try {
      LoadUpdateFile(*run, name, run->UpdateHeader, run->WorkArea5M);
    } catch (const vpc::EndingSignal&) {
      state.SkipWithError(("the file was refused: " + out + err).c_str());
      break;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (state.iterations() > 0) {
    state.counters["x_openssl_floor"] =
        total / static_cast<double>(state.iterations()) / bench::OpensslFloorSeconds(update.stored);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * update.stored.size()));
}
BENCHMARK(BM_LoadUpdateFileEncrypted)->Unit(benchmark::kMillisecond);

}  // namespace
