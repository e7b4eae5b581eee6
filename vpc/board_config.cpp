#include "vpc/board_config.h"

#include <numeric>

#include <nlohmann/json.hpp>

namespace vpc {

uint32_t BoardConfig::FlashSize() const {
  return std::accumulate(sectors.begin(), sectors.end(), uint32_t{0});
}

uint32_t BoardConfig::SectorOffset(int sector) const {
  uint32_t offset = 0;
  for (int i = 0; i < sector && i < static_cast<int>(sectors.size()); ++i) offset += sectors[i];
  return offset;
}

// Placeholder until the board.json schema lands.
std::optional<BoardConfig> ParseBoardConfig(const std::string& json_text, std::string& error) {
  auto j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "board.json: not a JSON object";
    return std::nullopt;
  }
  return BoardConfig{};
}

std::string BoardConfigToJson(const BoardConfig&) { return "{}\n"; }

}  // namespace vpc
