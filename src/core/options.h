// The bits of OptionFlags.
#pragma once

#include <cstdint>

namespace opt {
// The patterns in the action table are these bits written as numbers: 0x00200401 is Archive, Y and
// Std. Moving a bit means changing those rows as well.
inline constexpr uint32_t Archive = 1u << 0;
inline constexpr uint32_t Cmos = 1u << 1;
inline constexpr uint32_t Auto = 1u << 2;
inline constexpr uint32_t CAuto = 1u << 3;
inline constexpr uint32_t SkipCompanion = 1u << 4;
inline constexpr uint32_t Info = 1u << 5;
inline constexpr uint32_t P6 = 1u << 6;
inline constexpr uint32_t SProc = 1u << 7;
// Set by a file name on the command line, not by an option.
inline constexpr uint32_t FileNamed = 1u << 8;
inline constexpr uint32_t U = 1u << 9;
inline constexpr uint32_t Y = 1u << 10;
inline constexpr uint32_t Beep = 1u << 11;
inline constexpr uint32_t Factory = 1u << 12;
inline constexpr uint32_t Fmb = 1u << 13;
inline constexpr uint32_t NoReset = 1u << 14;
inline constexpr uint32_t Oem = 1u << 15;
inline constexpr uint32_t ResetCcr = 1u << 16;
inline constexpr uint32_t Usage = 1u << 17;
inline constexpr uint32_t NoApi = 1u << 18;
inline constexpr uint32_t PreserveModulesRequest = 1u << 19;
inline constexpr uint32_t NoP6 = 1u << 20;
inline constexpr uint32_t Std = 1u << 21;
inline constexpr uint32_t Key = 1u << 22;
inline constexpr uint32_t Module = 1u << 23;
inline constexpr uint32_t NoMod = 1u << 24;
inline constexpr uint32_t X16Mb = 1u << 25;
inline constexpr uint32_t NAuto = 1u << 26;
inline constexpr uint32_t BAuto = 1u << 27;

// Assigned in place of the other flags, not added to them. Has() is then true for every bit, so
// compare for equality to detect it.
inline constexpr uint32_t Illegal = 0xFFFFFFFFu;
// Options that combine with every command line and take no part in the
// decision.
inline constexpr uint32_t Free = NoReset | NoApi | Key | NoMod | X16Mb;
}  // namespace opt

// With a mask of several bits this is true when at least one of them is set.
inline bool Has(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }
