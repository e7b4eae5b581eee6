// One virtual PC for a whole fuzzing session: each input becomes a file in
// its DOS folder and is read through the utility's own readers.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/run.h"
#include "update/des.h"
#include "vpc/board.h"
#include "vpc/pc.h"

namespace fuzz {

class Rig {
 public:
  static Rig& Get() {
    static Rig rig;
    return rig;
  }

  Run& run() { return *run_; }

  // Writes the input as `name` and opens it for reading.
  machine::FileHandle Open(const char* name, const uint8_t* data, size_t size) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return run_->M.DosOpen(name, machine::OpenMode::kReadOnly);
  }

  ~Rig() {
    run_.reset();
    pc_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  Rig() : board_(vpc::Board::FromConfig(vpc::BoardConfig{})) {
    dir_ = std::filesystem::temp_directory_path() /
           ("romsmith-fuzz-" + std::to_string(static_cast<unsigned long>(::getpid())));
    std::filesystem::create_directories(dir_);
    vpc::PcOptions options;
    options.dos_directory = dir_.string();
    options.streams.stdout_sink = &out_;
    options.streams.stderr_sink = &out_;
    pc_ = std::make_unique<vpc::Pc>(board_, options);
    run_ = std::make_unique<Run>(pc_->machine());
    InitKeyStore(run_->Keys);
  }

  std::filesystem::path dir_;
  vpc::Board board_;
  std::string out_;
  std::unique_ptr<vpc::Pc> pc_;
  std::unique_ptr<Run> run_;
};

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
