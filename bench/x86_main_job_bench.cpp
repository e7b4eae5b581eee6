// The main job of main_job_bench.cpp, ROMSMITH.EXE BIOS.ENC /Y on the
// 16-sector board with the sealed and encrypted update, run as the DOS
// program on vpc's emulated x86 processor. It reports its time as a multiple
// of the built-in utility's on the same job in the same run (counter
// x_built_in), and the instructions and stores the program executed
// (counters instructions and stores).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "encrypted_update.h"
#include "formats/update_file.h"
#include "vpc/board.h"
#include "vpc/runner.h"
#include "vpc/x86/x86_run.h"

namespace {

using Fixture = bench::EncryptedUpdate;

const std::vector<std::string> kArgs = {"ROMSMITH.EXE", "BIOS.ENC", "/Y"};

struct Job {
  vpc::Board board;
  std::string out, err;
  vpc::PcOptions options;

  explicit Job(const Fixture& f) : board(f.board) {
    options.dos_directory = f.dir.string();
    options.streams.stdout_sink = &out;
    options.streams.stderr_sink = &err;
  }
};

// The best of a few runs of the built-in utility, in seconds.
double BuiltInSeconds(const Fixture& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    Job job(f);
    const auto t0 = std::chrono::steady_clock::now();
    vpc::RunUtility(job.board, kArgs, job.options);
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// state.range(0): the RestartKind of the file, as in main_job_bench.cpp.
void BM_MainJobEncryptedUpdateX86(benchmark::State& state) {
  const auto restart_kind = static_cast<uint8_t>(state.range(0));
  const vpc::EndingKind ending =
      restart_kind == kRestartCold ? vpc::EndingKind::kColdRestart : vpc::EndingKind::kExit;
  Fixture f(restart_kind);
  std::filesystem::copy_file(ROMSMITH_EXE, f.dir / "ROMSMITH.EXE");
  const bench::Bytes want(f.plain.begin() + kHeaderSize, f.plain.begin() + kHeaderSize + 0x100000);
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Job job(f);
    std::string error;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = vpc::RunDosExecutable(job.board, kArgs, job.options, error);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    if (!r || r->ending.kind != ending || r->ending.code != 0 || job.board.flash != want) {
      state.SkipWithError(("the update did not end as its file asks: " + error + job.out + job.err +
                           (r ? r->ending.reason : std::string()))
                              .c_str());
      break;
    }
    state.ResumeTiming();
  }
  if (state.iterations() > 0) {
    state.counters["x_built_in"] =
        total / static_cast<double>(state.iterations()) / BuiltInSeconds(f);
    // What the processor executed: the same run once more, counted (which
    // is slower, so it stays out of the time).
    Job job(f);
    std::string error;
    vpc::X86Counts counts;
    vpc::X86Options x86;
    x86.counts = &counts;
    vpc::RunDosExecutable(job.board, kArgs, job.options, error, x86);
    state.counters["instructions"] = static_cast<double>(counts.instructions);
    state.counters["stores"] = static_cast<double>(counts.stores);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.stored.size()));
}
BENCHMARK(BM_MainJobEncryptedUpdateX86)
    ->ArgName("restart_kind")
    ->Arg(kRestartCold)
    ->Arg(kRestartDos)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
