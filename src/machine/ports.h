// The I/O ports of an AT-class board that the utility and the virtual PC
// both speak to, under the names board firmware gives them.
#pragma once

#include <cstdint>

namespace port {
inline constexpr uint16_t kPitCounter0 = 0x40;
inline constexpr uint16_t kPitCounter2 = 0x42;  // the speaker's tone
inline constexpr uint16_t kPitMode = 0x43;
inline constexpr uint16_t kPs2Data = 0x60;    // keyboard controller data
inline constexpr uint16_t kPs2CtrlB = 0x61;   // speaker gate, refresh toggle (bit 4)
inline constexpr uint16_t kPs2Status = 0x64;  // keyboard controller status and command
inline constexpr uint16_t kCmosIndex = 0x70;  // bit 7 disables NMI
inline constexpr uint16_t kCmosData = 0x71;
inline constexpr uint16_t kIoDelay = 0xED;  // decoded by nothing: one bus cycle
inline constexpr uint16_t kFdDor = 0x3F2;   // diskette digital output register
inline constexpr uint16_t kPciConfigAddress = 0xCF8;
inline constexpr uint16_t kPciReboot = 0xCF9;  // reset control register
inline constexpr uint16_t kPciConfigData = 0xCFC;
}  // namespace port
