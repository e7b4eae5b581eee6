#include "archive/cmos.h"

#include "driver/console.h"
#include "driver/run.h"

void WarnCmosLoss(Run& run) {
  if (run.RecoveryState == 'N') {
    PrintMsg(run, "WARNING: CMOS Setup configuration data will be lost. Continue");
    AskYesNo(run, kAskEndOnNo);
  }
  run.CmosInvalidateRequest = 0xFFFF;
}
