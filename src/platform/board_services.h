// Processor identification, board queries, beeps and restarts.
#pragma once

#include <cstdint>

struct Run;

[[noreturn]] void WarmRestart(Run& run);
[[noreturn]] void ColdRestart(Run& run);
void Beep(Run& run, uint8_t count, uint16_t divisor);
void BeepFour(Run& run);
[[noreturn]] void AlarmForever(Run& run);

uint16_t CpuSignature(Run& run);
uint16_t CpuVendor(Run& run);
// The family field of a processor signature.
inline constexpr uint16_t FamilyOf(uint16_t signature) { return (signature >> 8) & 0xF; }
uint16_t AmdCpuId(Run& run);
int NoCpuid(Run& run);
inline constexpr uint16_t kVendorIntel = 0x494E;
inline constexpr uint16_t kVendorAmd = 0x414D;

// INT 15h AX = 0xFB05 / 0xFB06 / 0xFB12.
void QueryBoard(Run& run);  // RecoveryState, BoardId, BoardSystemId, BiosRelease
uint32_t QueryReleaseLimit(Run& run);
void RequestCmosTokenChecksum(Run& run);
// Board service 0xFB05: the CL bit 1 flash-protection flag (0 when the
// service fails).
uint8_t BoardFlashProtectBit(Run& run);

// Ends after programming: waits for the power cycle (HLT without end).
[[noreturn]] void WaitForever(Run& run);
