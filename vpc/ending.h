// How a run on the virtual PC ends. The machine interface never returns from
// an ending; the virtual PC throws one of these and its caller turns it into
// an exit status.
#pragma once

#include <cstdint>
#include <string>

namespace vpc {

enum class EndingKind {
  kExit,           // the utility ended with a DOS exit code
  kColdRestart,    // reset control, PCI reset or keyboard-controller reset pulse
  kWarmRestart,    // jump to the reset vector after the warm-boot flag
  kPowerOffWait,   // waited forever (halt, power cycle requested)
  kPowerOffAlarm,  // sounded an endless alarm or endless beeps
  kFault,          // processor fault or impossible request
  kInterrupted,    // SIGINT, SIGTERM or SIGHUP: ended as a power loss would
};

struct Ending {
  EndingKind kind = EndingKind::kExit;
  int code = 0;        // the exit code for kExit
  std::string reason;  // for kFault (and a note for the others)

  // The exit status of the vpc command.
  int Status() const;
};

inline constexpr int kStatusInterrupted = 244;

// Thrown by the machine when the program ends; caught at the top of a run.
struct EndingSignal {
  Ending ending;
};

inline int Ending::Status() const {
  switch (kind) {
    case EndingKind::kExit: return code & 0xFF;
    case EndingKind::kColdRestart: return 240;
    case EndingKind::kWarmRestart: return 241;
    case EndingKind::kPowerOffWait: return 242;
    case EndingKind::kPowerOffAlarm: return 243;
    case EndingKind::kFault: return 250;
    case EndingKind::kInterrupted: return kStatusInterrupted;
  }
  return 250;
}

inline constexpr int kStatusBadBoard = 251;

}  // namespace vpc
