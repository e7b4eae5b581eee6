/*
 * Swaps the process's handlers for three signals while a guard lives: the constructor clears the
 * noted signal, installs one shared handler and keeps the previous actions, and the destructor
 * puts those back.
 */
#include "vpc/interruption.h"

namespace vpc {

namespace interruption_detail {
volatile std::sig_atomic_t pending_signal = 0;
}

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void NoteSignal(int signal) { interruption_detail::pending_signal = signal; }

}  // namespace

InterruptGuard::InterruptGuard() {
  // Cleared before the handlers go in, so that a signal arriving during the loop below is kept.
  interruption_detail::pending_signal = 0;
  struct sigaction sa {};
  sa.sa_handler = NoteSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a read waiting for the operator returns
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &old_[i]);
}

InterruptGuard::~InterruptGuard() {
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &old_[i], nullptr);
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace vpc
