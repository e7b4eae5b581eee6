// Boards whose flash holds a module area laid out by the test, with
// omftool's flash layout builder.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/builders.h"
#include "lib/flash_layout.h"
#include "unit/flash/flash_rig.h"

namespace moduletest {

using flashtest::Bytes;
using flashtest::FlashRig;
using nlohmann::json;
// The areas of a layout, and the modules of a chain. A vector, since a
// braced list of one json element would be taken for that element.
using Areas = std::vector<json>;
using Modules = std::vector<json>;

// A run that has reached the job on a board whose flash is erased but for
// `areas`.
struct ModuleRig : FlashRig {
  explicit ModuleRig(const Areas& areas, std::string answers = {},
                     const vpc::BoardConfig& config = {})
      : FlashRig(config, std::move(answers)) {
    board().flash = omf::BuildFlash(json{{"size", board().flash.size()}, {"areas", areas}});
    ready = ready && !Call([](Run& run) { ReadInstalledBios(run, kImageLimitReading); });
    setup_out = tm.out().size();
  }
};

// One module of a chain layout.
inline json Module(uint32_t offset, const char* class_letter, uint8_t sub_class,
                   json more = json::object()) {
  json m = {{"offset", offset}, {"class", class_letter}, {"sub_class", sub_class}};
  m.update(more);
  return m;
}

inline json Chain(const Modules& modules, uint16_t segment_kb = 64, uint32_t bcpsys = 0xF8000) {
  return json{{"kind", "module_chain"},
              {"bcpsys", {{"offset", bcpsys}, {"segment_kb", segment_kb}}},
              {"modules", modules}};
}

}  // namespace moduletest
