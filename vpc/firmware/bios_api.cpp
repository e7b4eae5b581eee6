#include "vpc/firmware/bios_api.h"

#include "vpc/pc.h"

namespace vpc {

BiosApi::BiosApi(Pc& pc) : pc_(pc) {}

void BiosApi::InstallInRom() {}

void BiosApi::FarCall(machine::FarPtr entry, uint32_t, uint32_t, uint32_t) {
  pc_.Fault("far call to " + std::to_string(entry.seg) + ":" + std::to_string(entry.off) +
            " reaches no code");
}

}  // namespace vpc
