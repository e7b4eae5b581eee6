/*
 * Carries the OEM data area through a run by way of fixed memory buffers.
 */
#pragma once

#include <cstdint>

struct Run;

inline constexpr uint16_t kOemSave = 1;
inline constexpr uint16_t kOemRestore = 2;
inline constexpr uint32_t kOemSaveBuffer = 0x00A00000;
inline constexpr uint32_t kOemScratchBuffer = 0x00B00000;

void SaveRestoreOemData(Run& run, uint16_t mode);
