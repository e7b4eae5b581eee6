// An XMS driver (HIMEM.SYS) as board.json's xms_used_kb loads one: INT 2Fh
// AX = 4300h finds it, 4310h gives its entry, and the entry answers the
// version and the queries of free extended memory (08h, and XMS 3's 88h).
// It manages the RAM above 1 MB but the high memory area; xms_used_kb of it
// are handed out to clients.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace vpc {

class Pc;

class XmsDriver {
 public:
  // The entry, in the ROM area where nothing else lies.
  static constexpr machine::FarPtr kEntry{0xF000, 0xFE00};

  explicit XmsDriver(Pc& pc) : pc_(pc) {}

  bool present() const;
  // INT 2Fh: the driver's functions; any other is left as it is.
  void Int2F(machine::Regs& regs);
  // A far call of `entry`, which must be the driver's.
  void Call(machine::FarPtr entry, machine::Regs& regs);

 private:
  Pc& pc_;
};

}  // namespace vpc
