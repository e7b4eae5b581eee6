// The chips behind the I/O ports of the board, mapped onto one bus.
#pragma once

#include "vpc/devices/cmos.h"
#include "vpc/devices/diskette.h"
#include "vpc/devices/io_delay.h"
#include "vpc/devices/kbc.h"
#include "vpc/devices/pci.h"
#include "vpc/devices/pit.h"
#include "vpc/devices/reset_control.h"
#include "vpc/io_bus.h"

namespace vpc {

// Owns the devices by value and connects them to the bus. MapOn hands out the addresses of the
// members, so the object must stay in place while the bus uses them. A further device needs a
// member, a mapping in MapOn and an entry in the Reset list.
struct Devices {
  explicit Devices(Pc& pc) : cmos(pc), kbc(pc), pit(pc), pci(pc), reset_control(pc), diskette(pc) {}

  void MapOn(IoBus& io) {
    io.Map(Cmos::kIndexPort, 2, &cmos);
    // The two controller ports are mapped singly, leaving the ports between them to other devices.
    io.Map(Kbc::kDataPort, 1, &kbc);
    io.Map(Kbc::kCommandPort, 1, &kbc);
    io.Map(Pit::kChannel0Port, 4, &pit);
    io.Map(Pit::kSystemControlPort, 1, &pit);
    io.Map(PciConfig::kAddressPort, 1, &pci);
    io.Map(PciConfig::kDataPort, 4, &pci);
    io.Map(ResetControl::kPort, 1, &reset_control);
    io.Map(Diskette::kDorPort, 1, &diskette);
    io.Map(IoDelay::kPort, 1, &io_delay);
  }

  void Reset() {
    for (PortDevice* d : std::initializer_list<PortDevice*>{&cmos, &kbc, &pit, &pci, &reset_control,
                                                            &diskette, &io_delay})
      d->Reset();
  }

  Cmos cmos;
  Kbc kbc;
  Pit pit;
  PciConfig pci;
  ResetControl reset_control;
  Diskette diskette;
  IoDelay io_delay;
};

}  // namespace vpc
