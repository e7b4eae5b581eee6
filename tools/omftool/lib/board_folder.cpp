#include "lib/board_folder.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "lib/file_io.h"

namespace omf {
namespace {

// vpc's default board (docs/vpc.md, vpc/board_config.h).
constexpr uint32_t kDefaultBoardId = 0x01A21234;
constexpr uint32_t kDefaultRelease = 0x41160A00;
constexpr uint32_t kDefaultNvramSize = 0x2000;
// The utility's BoardSystemId is the board id without bits 16-19.
constexpr uint32_t kSystemIdMask = 0xFFF0FFFF;

// A "hex" knob: a JSON number or a "0x..." text; nullopt for null.
std::optional<uint32_t> HexValue(const nlohmann::json& v, const std::string& where) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_unsigned() && v.get<uint64_t>() <= 0xFFFFFFFFu) return v.get<uint32_t>();
  if (v.is_string()) {
    const std::string text = v.get<std::string>();
    size_t used = 0;
    try {
      const unsigned long long n = std::stoull(text, &used, 0);
      if (used == text.size() && n <= 0xFFFFFFFFu) return static_cast<uint32_t>(n);
    } catch (const std::exception&) {
    }
  }
  throw Error(where + ": expected a 32-bit number or a \"0x...\" text");
}

}  // namespace

Board ReadBoardFolder(const std::string& dir) {
  const std::string path = dir + "/board.json";
  const Bytes bytes = ReadFile(path);
  const nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw Error(path + ": not a JSON object");
  auto knob = [&](const char* name, std::optional<uint32_t> fallback) {
    return j.contains(name) ? HexValue(j[name], path + ": " + name) : fallback;
  };
  const bool no_service = j.value("int15_fails", false);
  const bool no_identity = no_service || j.value("recovery", std::string()) == "not_reported";

  Board board;
  // A service the board does not offer leaves the utility's values at 0.
  board.system_id = no_identity ? 0 : knob("board_id", kDefaultBoardId).value_or(0) & kSystemIdMask;
  const std::optional<uint32_t> release = knob("bios_release", kDefaultRelease);
  board.release = no_service ? 0 : release.value_or(0);
  board.release_limit =
      no_service || !release ? 0 : knob("release_limit", std::nullopt).value_or(0);
  board.nvram_size =
      j.value("api_nvram", true) ? knob("nvram_size", kDefaultNvramSize).value_or(0) : 0;
  board.sectors = kDefaultBoardSectors;
  if (j.contains("sectors")) {
    const nlohmann::json& list = j["sectors"];
    if (!list.is_array() || list.empty() || list.size() > 16)
      throw Error(path + ": sectors: expected a list of 1 to 16 sector sizes");
    board.sectors->clear();
    for (size_t i = 0; i < list.size(); ++i) {
      board.sectors->push_back(
          HexValue(list[i], path + ": sectors[" + std::to_string(i) + "]").value_or(0));
    }
  }
  return board;
}

}  // namespace omf
