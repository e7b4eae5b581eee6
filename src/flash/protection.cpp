#include "flash/protection.h"

#include "core/console.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/run.h"
#include "machine/ports.h"
#include "platform/board_services.h"

namespace {

// Every option that names or looks for something to write into the flash.
// /MODULE(, /NAUTO and /BAUTO write it too, so the board's protection holds
// for them as well.
constexpr uint32_t kWritingRuns =
    opt::Auto | opt::CAuto | opt::P6 | opt::FileNamed | opt::Module | opt::NAuto | opt::BAuto;

// A file named with /ARCHIVE is the archive to write, not an update: that
// run only reads the flash.
bool WritesTheFlash(uint32_t flags) {
  if (Has(flags, opt::Archive)) flags &= ~opt::FileNamed;
  return (flags & kWritingRuns) != 0;
}

}  // namespace

void CheckFlashProtection(Run& run) {
  if (run.RecoveryState == 'R') return;
  run.M.Out8(port::kCmosIndex, 0x0E);  // NMI stays enabled
  uint8_t protection = run.M.In8(port::kCmosData) & 0xC0;
  protection |= BoardFlashProtectBit(run);
  if (protection == 0) return;
  if (WritesTheFlash(run.OptionFlags)) {
    FatalExit(run, kErrorPiece, " - Flash memory is protected.\n", nullptr);
  }
}
