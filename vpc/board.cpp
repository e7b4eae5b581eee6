#include "vpc/board.h"

namespace vpc {

// Placeholder until the board folder lands.
Board Board::FromConfig(const BoardConfig& config) {
  Board b;
  b.config = config;
  b.flash.assign(config.FlashSize(), 0xFF);
  b.nvram.assign(config.nvram_size, 0);
  b.oem.assign(config.oem_size, 0);
  return b;
}

std::optional<Board> LoadBoardFolder(const std::string&, std::string& error) {
  error = "board folders are not supported yet";
  return std::nullopt;
}

bool SaveBoardFolder(const std::string&, const Board&, std::string& error) {
  error = "board folders are not supported yet";
  return false;
}

bool WriteFileDurably(const std::string&, const std::vector<uint8_t>&, std::string& error) {
  error = "not supported yet";
  return false;
}

}  // namespace vpc
