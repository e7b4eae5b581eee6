// One virtual PC for the whole session, set back for each input (the board
// as given, memory empty, devices, firmware and DOS fresh, the DOS folder
// emptied, a new run), so that a finding replays on its own. Building a
// new PC for every input cost more than most inputs.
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

class Session {
 public:
  static Session& Get() {
    static Session session;
    return session;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The PC on a copy of `board`, as a new one would be.
  vpc::Pc& Start(const vpc::Board& board) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      std::filesystem::remove_all(entry.path(), ec);
    out_.clear();
    board_ = board;  // the buffers stay: a copy, no allocation
    if (pc_ && pc_->memory().ram_bytes() == uint64_t{board_.config.ram_mb} << 20) {
      pc_->Reset();
    } else {
      pc_.reset();
      vpc::PcOptions options;
      options.dos_directory = dir_.string();
      options.streams.stdout_sink = &out_;
      options.streams.stderr_sink = &out_;
      pc_ = std::make_unique<vpc::Pc>(board_, options);
    }
    return *pc_;
  }

  const std::filesystem::path& dir() const { return dir_; }
  vpc::Board& board() { return board_; }
  const std::string& out() const { return out_; }

 private:
  Session()
      : dir_(std::filesystem::temp_directory_path() /
             ("romsmith-fuzz-" + std::to_string(static_cast<unsigned long>(::getpid())))) {
    std::filesystem::create_directories(dir_);
  }
  ~Session() {
    pc_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir_;  // the host folder behind DOS
  vpc::Board board_;
  std::string out_;
  std::unique_ptr<vpc::Pc> pc_;
};

// The session's PC set back onto `board`, with a new run.
class Rig {
 public:
  explicit Rig(const vpc::Board& board)
      : session_(Session::Get()),
        pc_(session_.Start(board)),
        run_(std::make_unique<Run>(pc_.machine())) {
    InitKeyStore(run_->Keys);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  Run& run() { return *run_; }
  vpc::Pc& pc() { return pc_; }
  vpc::Board& board() { return session_.board(); }
  const std::filesystem::path& dir() const { return session_.dir(); }
  const std::string& out() const { return session_.out(); }

  // Puts the bytes into the DOS folder as `name`.
  void Write(const std::string& name, const uint8_t* data, size_t size) {
    std::ofstream(dir() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Writes the input as `name` and opens it for reading.
  machine::FileHandle Open(const char* name, const uint8_t* data, size_t size) {
    Write(name, data, size);
    return run_->M.DosOpen(name, machine::OpenMode::kReadOnly);
  }

 private:
  Session& session_;
  vpc::Pc& pc_;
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
