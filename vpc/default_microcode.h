// The Intel microcode patch area of the default flash content: format 1,
// four slots of 2048 bytes, the first holding an update for the board's own
// processor, the others erased.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vpc/board_config.h"

namespace vpc {

inline constexpr uint16_t kDefaultPatchAreaSize = 0x2000;  // S: the slots after the header
inline constexpr uint32_t kDefaultUpdateRevision = 0x10;
inline constexpr uint32_t kDefaultUpdateDate = 0x06152026;  // 0xMMDDYYYY

// The flash offset of the area: 0x40 into the page at 7/16 of the flash
// (0x70040, sector 7, on the default 1 MB flash), below the module chain
// and the NV-defaults area of the top 512 KB; nullopt when the flash is too
// small.
std::optional<uint32_t> DefaultPatchAreaOffset(const BoardConfig& config);
// The update the area holds: CPUID leaf 1 EAX and the platform ID's flag.
std::vector<uint8_t> DefaultMicrocodeUpdate(const BoardConfig& config, uint32_t revision);
// The 16 + S bytes of the area.
std::vector<uint8_t> DefaultIntelPatchArea(const BoardConfig& config);
// Writes the area into flash content of the board, when it fits: `flash`
// begins with the board's flash image (an update's content may go on past it).
void PlaceDefaultIntelPatchArea(const BoardConfig& config, std::vector<uint8_t>& flash);

}  // namespace vpc
