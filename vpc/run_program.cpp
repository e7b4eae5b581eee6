#include <exception>
#include <memory>

#include "core/run.h"
#include "vpc/firmware/video.h"
#include "vpc/run_frame.h"
#include "vpc/runner.h"

namespace vpc {

namespace {

// A DOS exit code that the vpc status would read as a restart or a power-off.
constexpr int kHighestPlainExitCode = 239;

}  // namespace

void LogStart(Pc& pc, const std::string& program, const std::vector<std::string>& args) {
  nlohmann::json arguments = nlohmann::json::array();
  // Starts at 1 because argument 0 is the program name, which has its own field.
  for (size_t i = 1; i < args.size(); ++i) arguments.push_back(args[i]);
  pc.log().Add("start", pc.clock().now_us(), {{"program", program}, {"arguments", arguments}});
}

std::optional<RunResult> RunOnPc(Board& board, PcOptions options,
                                 const std::function<bool(Pc&)>& body) {
  RunResult result;
  std::string out_text, err_text;
  std::string* out_sink = options.streams.stdout_sink;
  std::string* err_sink = options.streams.stderr_sink;
  if (!out_sink) options.streams.stdout_sink = &out_text;
  if (!err_sink) options.streams.stderr_sink = &err_text;
  try {
    Pc pc(board, options);
    try {
      try {
        if (!body(pc)) return std::nullopt;
        pc.Fault("the program returned instead of ending");
      } catch (const EndingSignal&) {
        throw;
      } catch (const std::exception& e) {
        pc.Fault(std::string("the virtual PC failed: ") + e.what());
      }
    } catch (const EndingSignal& signal) {
      result.ending = signal.ending;
    }
    if (result.ending.kind == EndingKind::kExit && result.ending.code > kHighestPlainExitCode)
      pc.log().Add("exit-code-above-239", pc.clock().now_us(),
                   {{"code", result.ending.code}, {"status", result.ending.Status()}});
    pc.console().Finish();
    result.screen = pc.video().Dump();
    result.cells = pc.video().Snapshot();
  } catch (const EndingSignal& signal) {
    result.ending = signal.ending;
  } catch (const std::exception& e) {
    result.ending =
        Ending{EndingKind::kFault, 0, std::string("the virtual PC failed: ") + e.what()};
  }
  result.stdout_text = out_sink ? *out_sink : std::move(out_text);
  result.stderr_text = err_sink ? *err_sink : std::move(err_text);
  return result;
}

RunResult RunProgram(Board& board, const std::vector<std::string>& args, PcOptions options,
                     ProgramEntry entry) {
  const std::string program = args.empty() ? std::string("ROMSMITH.EXE") : args[0];
  // The dereference holds because this body never returns false, the one case in which RunOnPc
  // gives nullopt.
  return *RunOnPc(board, std::move(options), [&](Pc& pc) {
    LogStart(pc, program, args);
    // The program may change its arguments in place, as under DOS.
    std::vector<std::vector<char>> storage;
    storage.emplace_back();
    const std::string arg0 = "C:\\" + program;
    storage.back().assign(arg0.begin(), arg0.end());
    for (size_t i = 1; i < args.size(); ++i) storage.emplace_back(args[i].begin(), args[i].end());
    std::vector<char*> argv;
    // Pointers are taken only after storage is complete and each string has its terminator, since
    // either kind of growth could move the characters. {"ROMSMITH.EXE", "/INFO"} gives argc 2 and
    // a null third pointer.
    for (auto& s : storage) {
      s.push_back('\0');
      argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    auto run = std::make_unique<Run>(pc.machine());
    entry(*run, static_cast<int>(storage.size()), argv.data());
    return true;
  });
}

}  // namespace vpc
