// board.json from anywhere: parsed or refused with a message, never a crash,
// and what parses makes a board.
#include <cstdint>
#include <string>

#include "vpc/board.h"
#include "vpc/board_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const auto config =
      vpc::ParseBoardConfig(std::string(reinterpret_cast<const char*>(data), size), error);
  if (!config && error.empty()) __builtin_trap();
  if (config && config->FlashSize() <= (16u << 20)) {
    const vpc::Board board = vpc::Board::FromConfig(*config);
    if (board.flash.size() != config->FlashSize()) __builtin_trap();
  }
  return 0;
}
