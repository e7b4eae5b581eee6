// The module chain of an image as the utility walks it: the BcpsysBlock,
// every module header with its offset and slot, and why the walk ended.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/module_area.h"
#include "lib/omf.h"

namespace omf {

struct ListedModule {
  uint32_t offset = 0;  // of the header, in the content
  ModuleFields header;  // as the utility sees it: SubClass taken from the top byte
  bool sub_class_from_top = false;
  std::optional<MasFields> mas;  // a valid MasBlock behind the data
  bool shown = false;            // the utility's table shows class "L" and "R" only

  uint64_t SlotEnd() const { return uint64_t{offset} + kModuleHeaderSize + header.MaxLength; }
};

struct ModuleListing {
  uint32_t image_size = 0;                // the ImageSize the segments are laid on
  std::optional<uint32_t> bcpsys_offset;  // in the image, header included
  uint16_t segment_kb = 0;
  uint32_t segment_size = 0;
  uint32_t first_link = 0;
  std::vector<ListedModule> modules;
  // The "R" modules of SubClass 3 to 6, which the SubClass 5 fallback counts.
  unsigned r_family = 0;
  // Why the walk ended, in words.
  std::string end;
  // The utility stops the run at this module: a sectored module.
  bool sectored = false;
};

// Walks `image` (an update image as the utility holds it: header, content,
// checksum byte) with segments laid on `image_size`.
ModuleListing ListModuleChain(std::span<const uint8_t> image, uint32_t image_size);

// A raw flash content in the form the utility holds it, with a blank header.
Bytes ImageOfFlash(std::span<const uint8_t> flash);

}  // namespace omf
