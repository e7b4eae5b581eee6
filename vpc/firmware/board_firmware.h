// The board's own firmware: the ROM area 0xE0000-0xFFFFF (BIOS date,
// identity block, MP tables, ZI-Rava lock block) and the INT 15h services.
#pragma once

#include "machine/machine.h"

namespace vpc {

class Pc;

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
