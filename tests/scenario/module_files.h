// The module file the module jobs' scenarios put on the diskette.
#pragma once

#include <cstdint>

#include "formats/module_area.h"
#include "lib/builders.h"
#include "lib/omf.h"
#include "scenario/harness.h"

namespace scenario {

// The default flash's "R" module of SubClass 5 (device 0x71, compression 1)
// in version 2.`minor`, with its MasBlock and `length` bytes of content.
inline Bytes R05Module(char minor, uint32_t length, uint8_t seed) {
  ModuleFields f;
  f.SubClass = 0x05;
  f.DeviceId = 0x71;
  f.CompAlgo = 0x01;
  f.VersionMajor = '2';
  f.VersionMinor = minor;
  return omf::BuildModule(omf::Header{}, f, NewContent(length, seed), MasFields{0, 1, 0, 0x05, 10});
}

// That module a version later than the flash's, 2.4.
inline Bytes NewerR05Module() { return R05Module('4', 0x4000, 7); }

}  // namespace scenario
