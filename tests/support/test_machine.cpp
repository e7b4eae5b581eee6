/*
 * Runs the utility inside the test process on a virtual PC whose DOS directory is a temporary
 * folder and whose output is collected in strings. The constructor builds the board, the PC and
 * the run in that order, each on top of the one before. Tests then enter through Call, or through
 * Main, which prepares DOS arguments and goes through Call as well. Memory, board events and
 * output persist between calls on the same object.
 */
#include "support/test_machine.h"

#include <fstream>
#include <random>

#include "driver/entry.h"
#include "update/des.h"

namespace test {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("romsmith-test-" + std::to_string(rd()));
    // create_directory returns false if the folder already exists, so a taken number leads to
    // another try. Other errors throw and end the loop.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  // The temporary stream is closed at the end of the statement, so the file can be read as soon as
  // this returns.
  std::ofstream(path_ / name, std::ios::binary) << bytes;
}

void TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream(path_ / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty.
std::vector<uint8_t> TempDir::Read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TestMachine::TestMachine(const vpc::BoardConfig& config, std::string stdin_text)
    : TestMachine(vpc::Board::FromConfig(config), std::move(stdin_text)) {}

TestMachine::TestMachine(vpc::Board board, std::string stdin_text) : board_(std::move(board)) {
  vpc::PcOptions options;
  options.dos_directory = dir_.str();
  options.streams.stdin_text = std::move(stdin_text);
  options.streams.stdout_sink = &out_;
  options.streams.stderr_sink = &err_;
  pc_ = std::make_unique<vpc::Pc>(board_, options);
  run_ = std::make_unique<Run>(pc_->machine());
  // Call can enter the utility at any function, so the keys are set up before a test body runs.
  InitKeyStore(run_->Keys);
}

std::vector<uint8_t> TestMachine::Get(uint32_t addr, size_t n) {
  std::vector<uint8_t> bytes(n);
  pc_->memory().ReadBlock(addr, bytes.data(), n);
  return bytes;
}

void TestMachine::Put(uint32_t addr, const std::vector<uint8_t>& bytes) {
  pc_->memory().WriteBlock(addr, bytes.data(), bytes.size());
}

std::vector<nlohmann::json> TestMachine::Events(const std::string& name) const {
  std::vector<nlohmann::json> found;
  for (const auto& e : board_.events.events()) {
    if (e["event"] == name) found.push_back(e);
  }
  return found;
}

// Only EndingSignal is turned into a result; other exceptions pass on to the test.
std::optional<vpc::Ending> TestMachine::Call(const std::function<void(Run&)>& body) {
  try {
    body(*run_);
  } catch (const vpc::EndingSignal& signal) {
    return signal.ending;
  }
  return std::nullopt;
}

std::optional<vpc::Ending> TestMachine::Main(std::vector<std::string> args) {
  // The argument text lives in a member, so pointers into it stay valid after Main returns, until
  // the next Main clears it.
  arg_storage_.clear();
  std::vector<char*> argv;
  for (size_t i = 0; i < args.size(); ++i) {
    // Argument 0 gets a drive and root: "ROMSMITH.EXE" becomes "C:\ROMSMITH.EXE".
    std::string text = i == 0 ? "C:\\" + args[i] : args[i];
    arg_storage_.emplace_back(text.begin(), text.end());
    arg_storage_.back().push_back(0);
  }
  for (auto& a : arg_storage_) argv.push_back(a.data());
  argv.push_back(nullptr);
  return Call([&](Run& run) { RomsmithMain(run, static_cast<int>(args.size()), argv.data()); });
}

}  // namespace test
