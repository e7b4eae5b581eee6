#include "vpc/interruption.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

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

int PollUnlessInterrupted(pollfd* fds, nfds_t count, int timeout_ms) {
  // The signals wait blocked until ppoll() lets them in with the wait.
  sigset_t signals, old;
  sigemptyset(&signals);
  for (const int signal : kSignals) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, &old);
  int ready = -1;
  if (PendingInterrupt() != 0) {
    errno = EINTR;
  } else {
    const timespec timeout{timeout_ms / 1000, timeout_ms % 1000 * 1000000L};
    ready = ::ppoll(fds, count, timeout_ms < 0 ? nullptr : &timeout, &old);
  }
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return ready;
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
