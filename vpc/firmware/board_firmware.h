// The board's own firmware: the ROM area 0xE0000-0xFFFFF (BIOS date,
// identity block, MP tables, ZI-Rava lock block) and the INT 15h services.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/machine.h"
#include "vpc/board.h"

namespace vpc {

class Pc;

// Where the board firmware puts its blocks. The rest of segment F000 (in
// particular 0xF0000-0xF0FFF) is left to the BIOS Service API's header and
// code; the rest of segment E000 is unused.
inline constexpr uint32_t kRomIdentityBlock = 0xE8000;  // 'O', 'S', 0xC9, 0x4D
inline constexpr uint32_t kRomZiRavaLock = 0xE9000;     // 'C', 'C', 0xC9, 0x4D
inline constexpr uint32_t kRomMpFloating = 0xFB000;     // "_MP_", then the "PCMP" table
inline constexpr uint32_t kRomMpConfig = 0xFB010;
inline constexpr uint32_t kRomResetVector = 0xFFFF0;  // far jump, date at 0xFFFF5, model byte
inline constexpr uint32_t kRomBiosDate = 0xFFFF5;

struct RomBlock {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
};

// The firmware's part of the ROM area as the board's config asks for it.
std::vector<RomBlock> BuildRomBlocks(const BoardConfig& config);

// INT 15h on a board: dispatched on AH, then AL. The 0xFB services answer
// from the board's config; everything else, and everything when the board's
// services fail, is "not supported" (carry set, AH = 0x86).
void BoardInt15(Board& board, uint64_t t_us, machine::Regs& regs);

class BoardFirmware {
 public:
  explicit BoardFirmware(Pc& pc);

  // Fills the ROM area as board.json says.
  void InstallInRom();
  // INT 15h: AX = 0xFB05, 0xFB06, 0xFB12; everything else is "not
  // supported" (carry set, AH = 0x86).
  void Int15(machine::Regs& regs);

 private:
  Pc& pc_;
};

}  // namespace vpc
