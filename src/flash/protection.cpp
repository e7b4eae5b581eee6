#include "flash/protection.h"

#include "core/console.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/run.h"
#include "machine/ports.h"
#include "platform/board_services.h"

// Every option that names or looks for something to write into the flash.
// /MODULE(, /NAUTO and /BAUTO write it too, so the board's protection holds
// for them as well.
constexpr uint32_t kWritingRuns =
    opt::Auto | opt::CAuto | opt::P6 | opt::FileNamed | opt::Module | opt::NAuto | opt::BAuto;

void CheckFlashProtection(Run& run) {
  if (run.RecoveryState == 'R') return;
  run.M.Out8(port::kCmosIndex, 0x0E);  // NMI stays enabled
  uint8_t protection = run.M.In8(port::kCmosData) & 0xC0;
  protection |= BoardFlashProtectBit(run);
  if (protection == 0) return;
  if ((run.OptionFlags & kWritingRuns) != 0) {
    FatalExit(run, kErrorPiece, " - Flash memory is protected.\n", nullptr);
  }
}
