#include "vpc/firmware/board_firmware.h"

namespace vpc {

BoardFirmware::BoardFirmware(Pc& pc) : pc_(pc) {}

void BoardFirmware::InstallInRom() {}

void BoardFirmware::Int15(machine::Regs& regs) {
  regs.carry = true;
  regs.set_ah(0x86);
}

}  // namespace vpc
