/*
 * Computes where sectors lie and programs them, either into the board's content or through a
 * wrapper that injects faults. EmulatedFlash changes the content in memory first and then hands it
 * to the persist callback.
 */
#include "vpc/firmware/flash_chip.h"

#include <algorithm>
#include <numeric>

namespace vpc {

uint32_t FlashGeometry::size() const {
  return std::accumulate(sectors.begin(), sectors.end(), uint32_t{0});
}

// Sums the sizes before `sector`: with sizes 0x4000, 0x2000, 0x2000, sector 2 starts at 0x6000.
uint32_t FlashGeometry::offset(int sector) const {
  return std::accumulate(sectors.begin(), sectors.begin() + sector, uint32_t{0});
}

EmulatedFlash::EmulatedFlash(std::vector<uint8_t>& content, FlashGeometry geometry,
                             PersistFlash persist)
    : content_(content), geometry_(std::move(geometry)), persist_(std::move(persist)) {}

SectorOutcome EmulatedFlash::ProgramSector(int sector, const uint8_t* bytes) {
  const uint32_t at = geometry_.offset(sector);
  const uint32_t n = geometry_.sector_size(sector);
  SectorOutcome outcome;
  if (uint64_t{at} + n > content_.size()) {
    outcome.host_error = "flash content is smaller than its sector map";
    return outcome;
  }
  std::copy(bytes, bytes + n, content_.begin() + at);
  // Without a callback the memory copy alone counts as success. A failure that brings no text gets
  // one, since ok() looks at it.
  if (persist_ && !persist_(content_, at, n, outcome.host_error) && outcome.host_error.empty()) {
    outcome.host_error = "flash content could not be kept";
  }
  return outcome;
}

SectorOutcome FaultyFlash::ProgramSector(int sector, const uint8_t* bytes) {
  // Tested before the silent fault, so a sector named in both reports failure.
  if (faults_.fail && faults_.fail->sector == sector) {
    SectorOutcome outcome;
    outcome.status = faults_.fail->status;
    outcome.error = faults_.fail->error;
    // A status of 0 would read as success: the fault would not be one.
    if (outcome.status == 0) outcome.status = 1;
    return outcome;
  }
  if (faults_.silent && *faults_.silent == sector) return SectorOutcome{};
  return chip_.ProgramSector(sector, bytes);
}

}  // namespace vpc
