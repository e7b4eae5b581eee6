// What the machine interface is bound to on the virtual PC.
#pragma once

#include <cstdint>
#include <memory>

#include "machine/machine.h"
#include "vpc/cpu.h"

namespace vpc {
class Pc;
}  // namespace vpc

namespace machine {

struct MachineImpl {
  vpc::Pc& pc;
  // The processor itself, held here: every accessor of the utility goes
  // through it, one step from the machine.
  vpc::Cpu cpu;
};

}  // namespace machine

namespace vpc {

// Makes the machine interface of `pc` with its processor (over `memory`,
// behind the A20 gate `a20_mask`). Defined beside the members of
// machine::Machine, so that whatever links a Pc also links the interface
// the utility's library calls into.
void BindMachine(Pc& pc, PhysicalMemory& memory, const uint32_t& a20_mask,
                 std::unique_ptr<machine::MachineImpl>& impl,
                 std::unique_ptr<machine::Machine>& machine);

}  // namespace vpc
