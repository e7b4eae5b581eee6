#include "vpc/dos/xms_driver.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "vpc/pc.h"

namespace vpc {

namespace {

constexpr uint16_t kInstallationCheck = 0x4300;
constexpr uint16_t kGetEntry = 0x4310;
constexpr uint8_t kInstalled = 0x80;
constexpr uint8_t kNotImplemented = 0x80;
// Extended memory begins at 1 MB; the high memory area's 64 KB there are not
// the driver's blocks.
constexpr uint32_t kFirstBlockKb = 1024 + 64;

}  // namespace

bool XmsDriver::present() const { return pc_.board().config.xms_used_kb.has_value(); }

void XmsDriver::Int2F(machine::Regs& regs) {
  if (!present()) return;
  if (regs.ax() == kInstallationCheck) {
    regs.set_al(kInstalled);
  } else if (regs.ax() == kGetEntry) {
    regs.es = kEntry.seg;
    regs.set_bx(kEntry.off);
  }
}

void XmsDriver::Call(machine::FarPtr entry, machine::Regs& regs) {
  if (!present() || entry.Linear() != kEntry.Linear()) {
    char where[16];
    std::snprintf(where, sizeof where, "%04X:%04X", entry.seg, entry.off);
    pc_.Fault(std::string("far call to ") + where + " reaches no XMS driver");
  }
  const uint64_t ram_kb = pc_.memory().ram_bytes() >> 10;
  const uint32_t pool = ram_kb > kFirstBlockKb ? static_cast<uint32_t>(ram_kb - kFirstBlockKb) : 0;
  const uint32_t free_kb = pool - std::min(pool, *pc_.board().config.xms_used_kb);
  switch (regs.ah()) {
    case 0x00:  // version 3.00, driver 3.50, a high memory area
      regs.set_ax(0x0300);
      regs.set_bx(0x0350);
      regs.set_dx(1);
      return;
    case 0x08:  // largest free block and all free memory, in KB (16 bits)
      regs.set_ax(static_cast<uint16_t>(std::min<uint32_t>(free_kb, 0xFFFF)));
      regs.set_dx(static_cast<uint16_t>(std::min<uint32_t>(free_kb, 0xFFFF)));
      regs.set_bl(0);
      return;
    case 0x88:  // the same in 32 bits, and the last byte of extended memory
      regs.eax = free_kb;
      regs.edx = free_kb;
      regs.ecx = static_cast<uint32_t>(pc_.memory().ram_bytes() - 1);
      regs.set_bl(0);
      return;
    default:
      regs.set_ax(0);
      regs.set_bl(kNotImplemented);
      return;
  }
}

}  // namespace vpc
