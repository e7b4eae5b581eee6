// The module files the module jobs' scenarios put on the diskette, and the
// content of a BIOS update that brings its own module chain.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "formats/module_area.h"
#include "lib/builders.h"
#include "lib/flash_layout.h"
#include "lib/omf.h"
#include "scenario/harness.h"
#include "vpc/default_flash.h"
#include "vpc/default_microcode.h"

namespace scenario {

// The default flash's "R" module of SubClass 5 (device 0x71, compression 1)
// in version 2.`minor`, with its MasBlock and `length` bytes of content.
inline Bytes R05Module(char minor, uint32_t length, uint8_t seed) {
  ModuleFields f;
  f.SubClass = 0x05;
  f.DeviceId = 0x71;
  f.CompAlgo = 0x01;
  f.VersionMajor = '2';
  f.VersionMinor = minor;
  return omf::BuildModule(omf::Header{}, f, NewContent(length, seed), MasFields{0, 1, 0, 0x05, 10});
}

// That module a version later than the flash's, 2.4.
inline Bytes NewerR05Module() { return R05Module('4', 0x4000, 7); }

// The update's own chain: the default board's slots, each with modules of
// their own (version 9.9) and room of their own; `change` may alter the i-th
// module's description.
inline Bytes ChainUpdateContent(const Bench& bench,
                                const std::function<void(nlohmann::json&, size_t)>& change = {}) {
  using nlohmann::json;
  const uint32_t size = bench.config().FlashSize();
  json modules = json::array();
  size_t i = 0;
  for (const vpc::DefaultModule& m : vpc::DefaultModules()) {
    json module = {{"offset", size - m.from_end}, {"class", std::string(1, m.class_letter)},
                   {"sub_class", m.sub_class},    {"device_id", m.device_id},
                   {"comp_algo", m.comp_algo},    {"version", "9.9"},
                   {"data", m.data_length / 2},   {"max_length", m.max_length}};
    if (change) change(module, i);
    modules.push_back(module);
    ++i;
  }
  const json layout = {{"areas", json::array({{{"kind", "module_chain"},
                                               {"bcpsys", {{"offset", size - vpc::kBcpsysFromEnd}}},
                                               {"modules", modules}}})}};
  Bytes content = omf::BuildFlash(layout, NewContent(size, 3));
  // A release of the board's BIOS carries its microcode patch area.
  vpc::PlaceDefaultIntelPatchArea(bench.config(), content);
  return content;
}

}  // namespace scenario
