#include "scenario/harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "lib/builders.h"
#include "lib/omf.h"
#include "vpc/board.h"
#include "vpc/default_microcode.h"

namespace scenario {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty rather than raising an error, so callers that care
// must check that it exists.
Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const fs::path& path) {
  const Bytes b = ReadBytes(path);
  return {b.begin(), b.end()};
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state too, so this one test covers both the open
  // and the write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Blank lines are dropped, so for the event log the number of lines is the number of JSON records,
// which RunAt uses as an index.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Runs `argv` with stdin, stdout and stderr on files; the exit status.
int Spawn(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& in,
          const fs::path& out, const fs::path& err) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int fin = ::open(in.c_str(), O_RDONLY);
    const int fout = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int ferr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The files are opened before the chdir, so relative paths to them would still be resolved
    // from the parent's directory. _exit ends the child without running the test process's exit
    // handlers or flushing its copied stdio buffers.
    if (fin < 0 || fout < 0 || ferr < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(fin, 0);
    ::dup2(fout, 1);
    ::dup2(ferr, 2);
    // execv wants a null-terminated array of pointers. They point into argv's strings, which stay
    // alive in the child until the exec replaces it.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, so it is repeated until the status has been collected.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // A death by signal is mapped above 128 as shells do: signal 11 gives 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool StrictX86() {
  const char* form = std::getenv("ROMSMITH_FORM");
  return form != nullptr && std::string_view(form) == "x86-strict";
}

Form CurrentForm() {
  const char* form = std::getenv("ROMSMITH_FORM");
  return form != nullptr && (std::string_view(form) == "x86" || StrictX86()) ? Form::kX86
                                                                             : Form::kBuiltIn;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
VpcCommand::~VpcCommand() {
  std::error_code ec;
  if (!placed.empty()) fs::remove(placed, ec);
}

std::unique_ptr<VpcCommand> MakeVpcCommand(Form form, const fs::path& dos_dir,
                                           const std::vector<std::string>& vpc_options,
                                           const std::string& program,
                                           const std::vector<std::string>& args) {
  auto command = std::make_unique<VpcCommand>();
  command->argv = {VPC_BINARY};
  command->argv.insert(command->argv.end(), vpc_options.begin(), vpc_options.end());
  if (form == Form::kX86) {
    command->argv.push_back("--x86");
    if (StrictX86()) command->argv.push_back("--x86-strict");
    const fs::path exe = dos_dir / program;
    if (!fs::exists(exe)) {
      fs::copy_file(ROMSMITH_EXE, exe);
      command->placed = exe;
    }
  }
  command->argv.push_back("--");
  command->argv.push_back(program);
  command->argv.insert(command->argv.end(), args.begin(), args.end());
  return command;
}

std::vector<nlohmann::json> Outcome::Events(const std::string& name) const {
  std::vector<nlohmann::json> found;
  for (const auto& e : events) {
    if (e.value("event", "") == name) found.push_back(e);
  }
  return found;
}

// Each "sector" event must carry an integer "number". A sector programmed twice appears twice.
std::vector<int> Outcome::Sectors() const {
  std::vector<int> numbers;
  for (const auto& e : Events("sector")) numbers.push_back(e["number"].get<int>());
  return numbers;
}

std::vector<std::string> Outcome::EventNames() const {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.value("event", ""));
  return names;
}

Bench::Bench(const vpc::BoardConfig& config) : config_(config) {
  std::random_device rd;
  for (;;) {
    root_ = fs::temp_directory_path() / ("romsmith-scenario-" + std::to_string(rd()));
    // create_directory returns false when the folder already exists, so a name clash draws another
    // number instead of sharing a folder.
    if (fs::create_directory(root_)) break;
  }
  fs::create_directory(dos_dir());
  vpc::Board board = vpc::Board::FromConfig(config_);
  std::string error;
  if (!vpc::SaveBoardFolder(board_dir().string(), board, error)) throw std::runtime_error(error);
  SetConfig(config_);
}

Bench::~Bench() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Bench::SetConfig(const vpc::BoardConfig& config) {
  config_ = config;
  const std::string json = vpc::BoardConfigToJson(config_);
  WriteBytes(board_dir() / "board.json", Bytes(json.begin(), json.end()));
}

// Clears bits 16 to 19 of the board id, so 0x12345678 becomes 0x12305678. A board without an id
// gives 0.
uint32_t Bench::SystemId() const { return config_.board_id.value_or(0) & ~0x000F0000u; }

BoardFiles Bench::Files() const {
  return {ReadBytes(board_dir() / "flash.bin"), ReadBytes(board_dir() / "cmos.bin"),
          ReadBytes(board_dir() / "nvram.bin"), ReadBytes(board_dir() / "oem.bin")};
}

nlohmann::json Bench::BoardJson() const {
  return nlohmann::json::parse(ReadText(board_dir() / "board.json"));
}

void Bench::WriteDos(const std::string& name, const Bytes& bytes) const {
  WriteBytes(dos_dir() / name, bytes);
}
Bytes Bench::ReadDos(const std::string& name) const { return ReadBytes(dos_dir() / name); }
bool Bench::DosExists(const std::string& name) const { return fs::exists(dos_dir() / name); }

namespace {

// One run of vpc on the bench in `root` (its "board" and "c" folders).
Outcome RunAt(Form form, const fs::path& root, const std::vector<std::string>& args,
              const std::string& answers, const std::vector<std::string>& vpc_options) {
  const fs::path board = root / "board", dos = root / "c";
  const fs::path events = board / "events.jsonl";
  // The log keeps the events of earlier runs, so its length is noted first: with 3 lines before
  // and 5 after, this run's events are those at indexes 3 and 4.
  const size_t before = fs::exists(events) ? Lines(ReadText(events)).size() : 0;
  const fs::path in = root / "stdin.txt", out = root / "stdout.txt", err = root / "stderr.txt";
  WriteBytes(in, Bytes(answers.begin(), answers.end()));

  std::vector<std::string> options = {"--board", board.string()};
  options.insert(options.end(), vpc_options.begin(), vpc_options.end());
  Outcome o;
  {
    // The inner block ends the command's life right after the run. The placed executable is thus
    // gone before ExpectSameRun lists the files, where it would otherwise count as an extra one.
    const auto command = MakeVpcCommand(form, dos, options, "ROMSMITH.EXE", args);
    o.status = Spawn(command->argv, dos, in, out, err);
  }
  o.out = ReadText(out);
  o.err = ReadText(err);
  const std::vector<std::string> lines =
      fs::exists(events) ? Lines(ReadText(events)) : std::vector<std::string>{};
  for (size_t i = before; i < lines.size(); ++i)
    o.events.push_back(nlohmann::json::parse(lines[i]));
  return o;
}

// Every file a run can leave in a bench, by its path in the bench: the
// board folder, the DOS drive and anything vpc was asked to write there.
std::map<std::string, Bytes> BenchFiles(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), root).string();
    // The harness writes or redirects these itself, and both output streams are already compared
    // through Outcome.
    if (name == "stdin.txt" || name == "stdout.txt" || name == "stderr.txt") continue;
    files[name] = ReadBytes(entry.path());
  }
  return files;
}

// Options that begin with the path `from` are moved to `to`, so that the reference run writes into
// its own copy. With /tmp/b and /tmp/b-built-in, "/tmp/b/x.bin" becomes "/tmp/b-built-in/x.bin"; a
// path further inside an option is left alone.
std::vector<std::string> Rebased(const std::vector<std::string>& options, const fs::path& from,
                                 const fs::path& to) {
  std::vector<std::string> out;
  for (const std::string& o : options) {
    const std::string prefix = from.string();
    out.push_back(o.compare(0, prefix.size(), prefix) == 0 ? to.string() + o.substr(prefix.size())
                                                           : o);
  }
  return out;
}

void ExpectSameRun(const Outcome& built_in, const Outcome& x86, const fs::path& built_in_root,
                   const fs::path& x86_root) {
  EXPECT_EQ(x86.status, built_in.status) << "exit status under --x86";
  EXPECT_EQ(x86.out, built_in.out) << "transcript under --x86";
  // A message may name a file of the bench: the reference bench has its own.
  std::string built_in_err = built_in.err;
  const std::string from = built_in_root.string(), to = x86_root.string();
  for (size_t at = built_in_err.find(from); at != std::string::npos;
       at = built_in_err.find(from, at + to.size())) {
    built_in_err.replace(at, from.size(), to);
  }
  EXPECT_EQ(x86.err, built_in_err) << "standard error under --x86";
  EXPECT_EQ(x86.events, built_in.events) << "event log under --x86";
  const auto want = BenchFiles(built_in_root), got = BenchFiles(x86_root);
  for (const auto& [name, bytes] : want) {
    const auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << name << " is missing under --x86";
    } else if (it->second != bytes) {
      ADD_FAILURE() << name << " differs under --x86";
    }
  }
  for (const auto& [name, bytes] : got)
    if (want.count(name) == 0) ADD_FAILURE() << name << " appears only under --x86";
}

// Makes DOS's clock stand still for the runs it lives through, unless the
// board already fixes it, so that time stamps agree between two runs.
class ClockPin {
 public:
  explicit ClockPin(fs::path board_json) : path_(std::move(board_json)) {
    nlohmann::json j = nlohmann::json::parse(ReadText(path_));
    // pinned_ stays false here, so the destructor leaves a clock set by the scenario in place.
    if (j.contains("fixed_clock") && !j["fixed_clock"].is_null()) return;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    j["fixed_clock"] = text;
    Write(j);
    pinned_ = true;
  }
  ~ClockPin() {
    if (!pinned_) return;
    // The file is read again rather than restored from a saved copy, so other changes made to it
    // during the runs survive.
    nlohmann::json j = nlohmann::json::parse(ReadText(path_));
    j.erase("fixed_clock");
    Write(j);
  }

 private:
  void Write(const nlohmann::json& j) const {
    const std::string text = j.dump(2) + "\n";
    WriteBytes(path_, Bytes(text.begin(), text.end()));
  }
  fs::path path_;
  bool pinned_ = false;
};

}  // namespace

Outcome Bench::Run(const std::vector<std::string>& args, const std::string& answers,
                   const std::vector<std::string>& vpc_options) const {
  if (CurrentForm() == Form::kBuiltIn)
    return RunAt(Form::kBuiltIn, root_, args, answers, vpc_options);
  // The pin must come before the copy below, so that both folders carry the same fixed time, and
  // it lasts until the comparison is done.
  const ClockPin pin(board_dir() / "board.json");
  // The reference: the built-in utility on a copy of the bench as it is now.
  const fs::path reference = root_.string() + "-built-in";
  // The copy lies beside root_, not inside it, so it is neither copied into itself nor listed by
  // BenchFiles. A leftover one must go first because fs::copy fails on files that already exist.
  fs::remove_all(reference);
  fs::copy(root_, reference, fs::copy_options::recursive);
  const Outcome want =
      RunAt(Form::kBuiltIn, reference, args, answers, Rebased(vpc_options, root_, reference));
  // This run works on the bench itself, so its changes are what the scenario sees next.
  const Outcome o = RunAt(Form::kX86, root_, args, answers, vpc_options);
  ExpectSameRun(want, o, reference, root_);
  fs::remove_all(reference);
  return o;
}

Outcome Bench::RunX86(const std::vector<std::string>& args,
                      const std::vector<std::string>& vpc_options) const {
  return RunAt(Form::kX86, root_, args, {}, vpc_options);
}

// The bytes depend only on the seed, so a scenario gets the same content each time. Each takes the
// top seven bits of x with the high bit set, giving 0x80 to 0xFF: x = 0x92000000 yields 0xC9,
// which is then replaced by 0xCB.
Bytes NewContent(size_t size, uint32_t seed) {
  Bytes content(size);
  uint32_t x = 0x9E3779B9u * seed + 0x7F4A7C15u;
  for (auto& b : content) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(0x80 | (x >> 25));
    if (b == 0xC9) b = 0xCB;  // no tag by chance
  }
  return content;
}

Bytes BuildUpdate(const Bench& bench, UpdateParts parts) {
  // Content given by the caller is used untouched, without the patch area being placed in it.
  if (parts.content.empty()) {
    parts.content = NewContent(bench.config().FlashSize());
    // A release of the board's BIOS carries its microcode patch area.
    vpc::PlaceDefaultIntelPatchArea(bench.config(), parts.content);
  }
  omf::Header h;
  h.SetImageType(parts.image_type);
  h.SetBiosKind(parts.bios_kind);
  h.SetRestartKind(parts.restart_kind);
  h.SystemId = parts.system_id != 0 ? parts.system_id : bench.SystemId();
  h.UpdateOptions = parts.update_options;
  h.CompanionName = parts.companion;
  h.SectorMask = parts.sector_mask;
  h.IdText = "00000000 UPDATE ";
  // AuthType has to be in the header before the image is built, while Seal works on the finished
  // bytes.
  if (parts.seal) h.AuthType = 1;
  Bytes file = omf::BuildBios(h, parts.release, parts.content);
  if (parts.seal) omf::Seal(file);
  return file;
}

// Drops the header and the single byte that follows the content. The file must be at least
// kHeaderSize + 1 bytes long.
Bytes ContentOf(const Bytes& file) { return Bytes(file.begin() + kHeaderSize, file.end() - 1); }

std::vector<int> SectorsEqual(const vpc::BoardConfig& config, const Bytes& flash,
                              const Bytes& want) {
  std::vector<int> equal;
  for (int s = 0; s < static_cast<int>(config.sectors.size()); ++s) {
    const uint32_t at = config.SectorOffset(s);
    const uint32_t size = config.sectors[static_cast<size_t>(s)];
    // The bounds are tested before the bytes are read, so a sector reaching past the end of either
    // buffer is left out. For a sector at 0x10000 of size 0x10000, a flash of 0x18000 bytes is too
    // short.
    if (at + size <= flash.size() && at + size <= want.size() &&
        std::equal(flash.begin() + at, flash.begin() + at + size, want.begin() + at)) {
      equal.push_back(s);
    }
  }
  return equal;
}

}  // namespace scenario
