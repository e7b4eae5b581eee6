// What a configuration file carries, as the utility applies it: the records
// of a CMOS file with their effect and the checksums computed after them,
// and the size of an NVRAM file's data set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/inspect.h"

namespace omf {

// One entry the CMOS update applies: new byte = (old AND Mask) OR Value.
struct CmosEntry {
  uint8_t Position = 0;  // the CMOS index it writes: its place among the records
  uint8_t IndexByte = 0;
  uint8_t Mask = 0;
  uint8_t Value = 0;
  std::string Effect;  // "set to 0x42", "(old AND 0xF0) OR 0x05", ...
};

struct ConfigContent {
  FileKind kind = FileKind::Cmos;
  std::vector<CmosEntry> entries;  // CMOS: the entries applied, by position
  size_t skipped = 0;              // CMOS: empty entries, and mask 0xFF with value 0
  std::string checksums;           // CMOS: what the update computes after the entries
  size_t nvram_size = 0;           // NVRAM: the data set handed to the API
  std::vector<std::string> notes;  // why the utility would not write it
};

// The content of a CMOS or NVRAM file; nothing for other kinds.
std::optional<ConfigContent> DescribeConfigContent(const Description& d);

// The lines `omftool info` shows after the header, and the same as JSON.
std::vector<std::string> ConfigContentLines(const ConfigContent& c);
nlohmann::json ConfigContentJson(const ConfigContent& c);

}  // namespace omf
