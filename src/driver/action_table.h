// The decision table of legal option combinations.
#pragma once

#include <cstdint>

struct Run;

using ActionCondition = int16_t (*)(Run& run, uint16_t argc, uint16_t arg);
using ActionFn = void (*)(Run& run);

struct ActionRow {
  uint32_t Pattern;
  ActionCondition Condition;
  uint16_t ConditionArg;
  ActionFn Action;
  int32_t Result;
};

inline constexpr int32_t kUndecided = -1;  // another pass with the illegal pattern
inline constexpr int32_t kDone = -2;       // the run ends with exit code 0
inline constexpr int32_t kGoOn = -3;       // on to the job

inline constexpr int kActionRowCount = 55;
extern const ActionRow kActionTable[kActionRowCount];

int32_t RunActionTable(Run& run, uint32_t pattern, uint16_t argc);
// /AUTO, /NAUTO, /BAUTO: the generated name with the first extension found.
void FindAutoUpdateFile(Run& run);
