// The module file the module jobs' scenarios put on the diskette.
#pragma once

#include "formats/module_area.h"
#include "lib/builders.h"
#include "lib/omf.h"
#include "scenario/harness.h"

namespace scenario {

// The default flash's "R" module of SubClass 5 (device 0x71, compression 1)
// a version later, 2.4, with its MasBlock.
inline Bytes NewerR05Module() {
  ModuleFields f;
  f.SubClass = 0x05;
  f.DeviceId = 0x71;
  f.CompAlgo = 0x01;
  f.VersionMajor = '2';
  f.VersionMinor = '4';
  return omf::BuildModule(omf::Header{}, f, NewContent(0x4000, 7), MasFields{0, 1, 0, 0x05, 10});
}

}  // namespace scenario
