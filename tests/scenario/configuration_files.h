// The configuration file the configuration scenarios put on the diskette.
#pragma once

#include <cstdint>

#include "lib/builders.h"
#include "lib/omf.h"
#include "scenario/harness.h"

namespace scenario {

// A CMOS configuration file for the board `system_id` names with one
// record: 0x99 into byte 0x40.
inline Bytes CmosConfiguration(uint32_t system_id, uint8_t auth_type = 0) {
  omf::Header h;
  h.SystemId = system_id;
  h.AuthType = auth_type;
  omf::CmosRecords records{};
  records[0x40] = omf::CmosRecord{0x40, 0, 0, 0x99};
  return omf::BuildCmos(h, records);
}

}  // namespace scenario
