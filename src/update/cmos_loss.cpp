#include "update/cmos_loss.h"

#include "core/console.h"
#include "core/run.h"

void WarnCmosLoss(Run& run) {
  if (run.RecoveryState == 'N') {
    PrintMsg(run, "WARNING: CMOS Setup configuration data will be lost. Continue");
    AskYesNo(run, kAskEndOnNo);
  }
  run.CmosInvalidateRequest = kCmosInvalidate;
}
