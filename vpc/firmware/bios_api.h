// The board's BIOS Service API: the services behind the far call of
// ApiEntry, in the ROM form (an ApiHeader in segment F000) and in the
// plug-in form (an API image loaded by the utility into conventional
// memory). Request blocks are read from and written to physical memory.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace vpc {

class Pc;

class BiosApi {
 public:
  explicit BiosApi(Pc& pc);

  // Places the ApiHeader and the API's code in the ROM area as board.json
  // says (present, bad checksum, absent; flags).
  void InstallInRom();

  // The far call of ApiEntry with (input, output, control) physical
  // addresses. An entry that leads to no intact API is a processor fault.
  void FarCall(machine::FarPtr entry, uint32_t input, uint32_t output, uint32_t control);

 private:
  Pc& pc_;
};

}  // namespace vpc
