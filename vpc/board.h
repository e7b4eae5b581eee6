// A board folder in memory: the hardware description and the content of
// its flash, CMOS, NVRAM and OEM data, and the events of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vpc/board_config.h"
#include "vpc/board_files.h"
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

  // After programming: the board reports this release from now on (and
  // board.json keeps it as bios_release), unless it reports none.
  void SetInstalledRelease(uint32_t release);

  // What the folder holds on disk, so that a save writes only what changed.
  struct OnDisk {
    bool valid = false;
    std::vector<uint8_t> flash, cmos, nvram, oem;
  };
  OnDisk on_disk;
  bool config_changed = false;  // board.json must be rewritten
  // The folder the board was loaded from (empty for a board built in code):
  // the flash chip keeps flash.bin there durable after every sector.
  std::string folder;
  // The default board of a folder that does not exist yet: the folder is
  // made only when a run needs the board (NeedsItsFolder).
  bool folder_to_make = false;
};

// Whether a run on a board whose folder is still to be made used the board:
// it logged more than its start and its ending by exit (the usage text, an
// illegal option need no board).
bool NeedsItsFolder(const Board& board);

// Loads a board folder. A folder that does not exist (or is empty) is the
// embedded default board, in memory until SaveBoardFolder makes the folder;
// that it can be made is checked here. On error returns nullopt with a
// message naming the file or field; nothing in the folder is changed then.
std::optional<Board> LoadBoardFolder(const std::string& dir, std::string& error);

// Writes what changed, each file as a new file renamed over the old one, and
// appends the new events to events.jsonl. Afterwards the board counts as
// saved (a second save writes nothing).
bool SaveBoardFolder(const std::string& dir, Board& board, std::string& error);

}  // namespace vpc
