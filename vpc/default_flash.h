// The content of a newly made flash chip: filler that stands for code and
// compressed data, and the areas of a BIOS that the utility looks for: the
// module chain behind a BcpsysBlock and the NV-defaults area.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vpc/board_config.h"

namespace vpc {

std::vector<uint8_t> DefaultFlash(const BoardConfig& config);

// The areas lie in the top 512 KB and are counted down from the end of the
// flash; a smaller flash has none of them.
inline constexpr uint32_t kAreasNeedFlash = 0x80000;
inline constexpr uint32_t kBcpsysFromEnd = 0xC000;
inline constexpr uint16_t kSegmentKb = 64;
inline constexpr uint32_t kNvDefaultsFromEnd = 0x4F000;  // the "$NVD" marker
inline constexpr uint32_t kNvDefaultsLength = 0x800;     // the area between the markers

// One module of the default chain, in chain order.
struct DefaultModule {
  uint32_t from_end;  // its header, below the end of the flash
  char class_letter;
  uint8_t sub_class;
  bool sub_class_in_top;  // SubClass 0, the sub-class in the top byte of MaxLength
  uint8_t device_id;
  uint8_t comp_algo;
  char version[2];
  uint32_t data_length;
  uint32_t max_length;
  bool mas;  // a MasBlock of version 1 follows the data
  uint8_t mas_flags;
  uint8_t mas_data;
};
std::span<const DefaultModule> DefaultModules();

}  // namespace vpc
