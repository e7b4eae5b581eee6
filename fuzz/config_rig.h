// The virtual PC of the configuration targets, built once per session and
// set back for each input (the default board's CMOS, no events, an empty DOS
// folder, a fresh run with the work areas placed and flat real mode on), so
// that a finding replays on its own. The targets read only what the input
// put into the work areas.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/run.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "vpc/board.h"
#include "vpc/pc.h"

namespace fuzz {

class ConfigRig {
 public:
  ConfigRig() : session_(Session::Get()) {
    session_.board.cmos = session_.cmos;
    session_.board.events = vpc::EventLog{};
    session_.out.clear();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(session_.dir))
      std::filesystem::remove_all(entry.path(), ec);
    run_ = std::make_unique<Run>(session_.pc->machine());
    QueryBoard(*run_);
    PlaceWorkAreas(*run_);
    EnterFlatMode(*run_);
  }
  ConfigRig(const ConfigRig&) = delete;
  ConfigRig& operator=(const ConfigRig&) = delete;

  Run& run() { return *run_; }
  vpc::Board& board() { return session_.board; }
  const std::filesystem::path& dir() const { return session_.dir; }

 private:
  struct Session {
    static Session& Get() {
      static Session session;
      return session;
    }
    Session()
        : dir(std::filesystem::temp_directory_path() /
              ("romsmith-config-fuzz-" + std::to_string(static_cast<unsigned long>(::getpid())))),
          board(vpc::Board::FromConfig(vpc::BoardConfig{})),
          cmos(board.cmos) {
      std::filesystem::create_directories(dir);
      vpc::PcOptions options;
      options.dos_directory = dir.string();
      options.streams.stdout_sink = &out;
      options.streams.stderr_sink = &out;
      pc = std::make_unique<vpc::Pc>(board, options);
    }
    ~Session() {
      pc.reset();
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path dir;
    vpc::Board board;
    std::vector<uint8_t> cmos;  // as the session began
    std::string out;
    std::unique_ptr<vpc::Pc> pc;
  };

  Session& session_;
  std::unique_ptr<Run> run_;
};

}  // namespace fuzz
