// A fresh virtual PC and run for every input, so that a finding replays on
// its own: the board is a copy of one built at start, and the DOS folder of
// the session is emptied before each input.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/options.h"
#include "core/run.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "update/des.h"
#include "vpc/board.h"
#include "vpc/pc.h"

namespace fuzz {

// The host folder behind DOS for the whole session, removed at exit.
class SessionDir {
 public:
  static const std::filesystem::path& Fresh() {
    static SessionDir dir;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path_))
      std::filesystem::remove_all(entry.path(), ec);
    return dir.path_;
  }

 private:
  SessionDir()
      : path_(std::filesystem::temp_directory_path() /
              ("romsmith-fuzz-" + std::to_string(static_cast<unsigned long>(::getpid())))) {
    std::filesystem::create_directories(path_);
  }
  ~SessionDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  std::filesystem::path path_;
};

class Rig {
 public:
  explicit Rig(const vpc::Board& board) : dir_(SessionDir::Fresh()), board_(board) {
    vpc::PcOptions options;
    options.dos_directory = dir_.string();
    options.streams.stdout_sink = &out_;
    options.streams.stderr_sink = &out_;
    pc_ = std::make_unique<vpc::Pc>(board_, options);
    run_ = std::make_unique<Run>(pc_->machine());
    InitKeyStore(run_->Keys);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  Run& run() { return *run_; }
  vpc::Pc& pc() { return *pc_; }
  const std::string& out() const { return out_; }

  // Puts the bytes into the DOS folder as `name`.
  void Write(const std::string& name, const uint8_t* data, size_t size) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Writes the input as `name` and opens it for reading.
  machine::FileHandle Open(const char* name, const uint8_t* data, size_t size) {
    Write(name, data, size);
    return run_->M.DosOpen(name, machine::OpenMode::kReadOnly);
  }

 private:
  std::filesystem::path dir_;
  vpc::Board board_;
  std::string out_;
  std::unique_ptr<vpc::Pc> pc_;
  std::unique_ptr<Run> run_;
};

// The run as a BIOS update brings it to the loader: the board queried, a
// named file and /Y (no prompt waits), not in the recovery state, the work
// areas placed, flat mode on.
inline void BringToTheLoader(Run& run) {
  QueryBoard(run);
  run.OptionFlags = opt::FileNamed | opt::Y;
  run.RecoveryState = 'N';
  PlaceWorkAreas(run);
  EnterFlatMode(run);
}

// The default board, built once.
inline const vpc::Board& DefaultBoard() {
  static const vpc::Board board = vpc::Board::FromConfig(vpc::BoardConfig{});
  return board;
}

// The request sizes of an input, chosen by its first byte: bits 0-3 pick a
// size, bit 6 puts a header request of 112 first, bit 7 cycles through all
// sizes. A selector of 0 is the loader's body pattern: 4096 throughout.
inline uint16_t RequestSize(uint8_t selector, size_t index) {
  constexpr uint16_t kSizes[] = {4096, 112, 1, 7, 8, 100, 777, 16384, 65535};
  constexpr size_t kCount = sizeof kSizes / sizeof kSizes[0];
  if (index == 0 && (selector & 0x40)) return 112;
  const size_t pick = (selector & 0x0F) + ((selector & 0x80) ? index : 0);
  return kSizes[pick % kCount];
}

}  // namespace fuzz
