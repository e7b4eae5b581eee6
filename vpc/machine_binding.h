// What the machine interface is bound to on the virtual PC.
#pragma once

#include <memory>

#include "machine/machine.h"

namespace vpc {
class Pc;
class Cpu;
}  // namespace vpc

namespace machine {

struct MachineImpl {
  vpc::Pc& pc;
  // The processor itself, one step nearer: every accessor of the utility
  // goes through it.
  vpc::Cpu& cpu;
};

}  // namespace machine

namespace vpc {

// Makes the machine interface of `pc`. Defined beside the members of
// machine::Machine, so that whatever links a Pc also links the interface
// the utility's library calls into.
void BindMachine(Pc& pc, std::unique_ptr<machine::MachineImpl>& impl,
                 std::unique_ptr<machine::Machine>& machine);

}  // namespace vpc
