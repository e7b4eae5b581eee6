// Whole runs of the utility as an operator makes them: the vpc binary on a
// board folder built in code, arguments, answers on standard input, and
// what the run left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vpc/board_config.h"

namespace scenario {

using Bytes = std::vector<uint8_t>;

// The form of the utility every run of a scenario takes: vpc's built-in
// utility, or ROMSMITH.EXE on vpc's emulated x86 processor. CTest runs each
// scenario in both (the x86 runs are labelled x86 and named "x86:..."),
// setting ROMSMITH_FORM=x86 for the second. In the x86 form every
// Bench::Run also makes the same run with the built-in utility on a copy of
// the bench and expects the same transcript, status, event log and files.
enum class Form { kBuiltIn, kX86 };
Form CurrentForm();
// Whether the x86 form runs under --x86-strict (ROMSMITH_FORM=x86-strict):
// CTest runs a chosen set of scenarios so too (named "x86-strict:...").
bool StrictX86();

// Skips the rest of a scenario in the x86 form, saying why it cannot run
// there.
#define SCENARIO_BUILT_IN_ONLY(reason) \
  if (::scenario::CurrentForm() == ::scenario::Form::kX86) GTEST_SKIP() << (reason)

// The vpc command that runs the utility as `program` (the name DOS starts it
// under) with `args`, in the DOS folder `dos_dir`. For the x86 form
// ROMSMITH.EXE is put into `dos_dir` under that name while the command
// lives.
struct VpcCommand {
  std::vector<std::string> argv;
  std::filesystem::path placed;  // the executable put into the DOS folder, or empty
  ~VpcCommand();
};
std::unique_ptr<VpcCommand> MakeVpcCommand(Form form, const std::filesystem::path& dos_dir,
                                           const std::vector<std::string>& vpc_options,
                                           const std::string& program,
                                           const std::vector<std::string>& args);
inline std::unique_ptr<VpcCommand> MakeVpcCommand(const std::filesystem::path& dos_dir,
                                                  const std::vector<std::string>& vpc_options,
                                                  const std::string& program,
                                                  const std::vector<std::string>& args) {
  return MakeVpcCommand(CurrentForm(), dos_dir, vpc_options, program, args);
}

// The four data files of a board folder.
struct BoardFiles {
  Bytes flash, cmos, nvram, oem;
  bool operator==(const BoardFiles&) const = default;
};

struct Outcome {
  int status = -1;
  std::string out, err;
  std::vector<nlohmann::json> events;  // appended by this run

  std::vector<nlohmann::json> Events(const std::string& name) const;
  // The names of the events in order, for checking sequences.
  std::vector<std::string> EventNames() const;
  // Whether standard output holds `text`.
  bool Shows(const std::string& text) const { return out.find(text) != std::string::npos; }
  // The numbers of the sectors programmed, in order.
  std::vector<int> Sectors() const;
};

// A temporary folder holding a board folder ("board") and the DOS drive
// ("c", the current directory of the run, also the flash diskette).
class Bench {
 public:
  explicit Bench(const vpc::BoardConfig& config = {});
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  const vpc::BoardConfig& config() const { return config_; }
  // Rewrites board.json; the data files stay as they are.
  void SetConfig(const vpc::BoardConfig& config);
  uint32_t SystemId() const;

  BoardFiles Files() const;
  Bytes Flash() const { return Files().flash; }
  nlohmann::json BoardJson() const;

  void WriteDos(const std::string& name, const Bytes& bytes) const;
  Bytes ReadDos(const std::string& name) const;
  bool DosExists(const std::string& name) const;

  // vpc --board board -- ROMSMITH.EXE args..., in the DOS folder.
  Outcome Run(const std::vector<std::string>& args, const std::string& answers = {},
              const std::vector<std::string>& vpc_options = {}) const;

  // ROMSMITH.EXE under vpc --x86 alone, without the built-in reference: for
  // what only the emulated processor shows (`vpc_options` such as
  // --x86-cpu).
  Outcome RunX86(const std::vector<std::string>& args,
                 const std::vector<std::string>& vpc_options = {}) const;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path board_dir() const { return root_ / "board"; }
  std::filesystem::path dos_dir() const { return root_ / "c"; }

 private:
  std::filesystem::path root_;
  vpc::BoardConfig config_;
};

// What an update file is made of; the defaults give a newer release of the
// default board's BIOS, of the same kind, ending in a cold restart.
struct UpdateParts {
  Bytes content;  // flash content; empty: NewContent with the board's patch area
  uint32_t release = 0x41170A00;
  uint8_t restart_kind = 1;
  uint8_t image_type = 0;
  uint8_t bios_kind = 2;
  uint16_t sector_mask = 0xFFFF;
  uint32_t system_id = 0;  // 0: the board's
  uint8_t update_options = 0;
  std::string companion;
  bool seal = false;  // AuthType 1 with a MAC
};

// Flash content that differs from the board's in every sector.
Bytes NewContent(size_t size, uint32_t seed = 1);
Bytes BuildUpdate(const Bench& bench, UpdateParts parts);
// The content part of an update image (what programming puts into flash).
Bytes ContentOf(const Bytes& file);

// Every sector of `flash` that equals the same sector of `want`.
std::vector<int> SectorsEqual(const vpc::BoardConfig& config, const Bytes& flash,
                              const Bytes& want);

}  // namespace scenario
