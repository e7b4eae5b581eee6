// A run of the utility on a virtual PC built in code, for unit tests: call
// any of the utility's functions on a fresh Run and see how it ended.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/run.h"
#include "vpc/board.h"
#include "vpc/ending.h"
#include "vpc/pc.h"

namespace test {

// A fresh, empty temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  void Write(const std::string& name, const std::string& bytes) const;
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> Read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

class TestMachine {
 public:
  explicit TestMachine(const vpc::BoardConfig& config = {}, std::string stdin_text = {});
  TestMachine(vpc::Board board, std::string stdin_text);

  Run& run() { return *run_; }
  vpc::Pc& pc() { return *pc_; }
  vpc::Board& board() { return board_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  const TempDir& dir() const { return dir_; }

  // Physical memory as the board holds it, without the processor's checks.
  std::vector<uint8_t> Get(uint32_t addr, size_t n);
  void Put(uint32_t addr, const std::vector<uint8_t>& bytes);
  // The events of one kind logged so far.
  std::vector<nlohmann::json> Events(const std::string& name) const;

  // Runs `body` on the run; the ending, or nullopt when it returned.
  std::optional<vpc::Ending> Call(const std::function<void(Run&)>& body);
  // The same for the whole program with DOS arguments (argument 0 first).
  std::optional<vpc::Ending> Main(std::vector<std::string> args);

 private:
  TempDir dir_;
  vpc::Board board_;
  std::string out_;
  std::string err_;
  std::unique_ptr<vpc::Pc> pc_;
  std::unique_ptr<Run> run_;
  std::vector<std::vector<char>> arg_storage_;
};

}  // namespace test
