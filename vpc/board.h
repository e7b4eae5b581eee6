// A board folder in memory: the hardware description and the content of
// its flash, CMOS, NVRAM and OEM data, and the events of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vpc/board_config.h"
#include "vpc/event_log.h"

namespace vpc {

struct Board {
  BoardConfig config;
  std::string config_json;     // board.json as read (rewritten only when it changes)
  std::vector<uint8_t> flash;  // exactly config.FlashSize() bytes
  std::vector<uint8_t> cmos = std::vector<uint8_t>(128, 0);
  std::vector<uint8_t> nvram;
  std::vector<uint8_t> oem;
  EventLog events;

  // The embedded default board (or any config) with plausible content.
  static Board FromConfig(const BoardConfig& config);
};

// Loads a board folder; creates it from the embedded default board when the
// folder does not exist. On error returns nullopt with a message naming the
// file or field; nothing in the folder is changed then.
std::optional<Board> LoadBoardFolder(const std::string& dir, std::string& error);

// Writes what changed, each file as a new file renamed over the old one.
bool SaveBoardFolder(const std::string& dir, const Board& board, std::string& error);
// Writes one file durably (new file, fsync, rename).
bool WriteFileDurably(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace vpc
