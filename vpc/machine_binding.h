// What the machine interface is bound to on the virtual PC.
#pragma once

#include "machine/machine.h"

namespace vpc {
class Pc;
}

namespace machine {

struct MachineImpl {
  vpc::Pc& pc;
};

}  // namespace machine
