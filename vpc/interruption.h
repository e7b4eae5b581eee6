// Ctrl-C, SIGTERM and SIGHUP during a run. The handler only notes the
// signal; the virtual PC ends the run at its next step as a power loss
// would, so that what was programmed stays and the board folder is saved
// whole (a sector being written is finished first).
#pragma once

#include <poll.h>

#include <csignal>
#include <string>

namespace vpc {

namespace interruption_detail {
extern volatile std::sig_atomic_t pending_signal;
}

// While one lives, SIGINT, SIGTERM and SIGHUP are noted instead of ending
// the process; the old handlers come back with its end. Blocking reads and
// sleeps are not restarted after such a signal, so they can give up.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction old_[3];
};

// The signal noted since the guard was made, or 0.
inline int PendingInterrupt() { return interruption_detail::pending_signal; }
// poll(), but a signal noted before the wait began ends it as one during it
// does (-1, EINTR): checking PendingInterrupt() and then waiting would miss
// a signal that came in between, and wait on for input that never comes.
int PollUnlessInterrupted(pollfd* fds, nfds_t count, int timeout_ms);
// "SIGINT", "SIGTERM", "SIGHUP" or "signal N".
std::string SignalName(int signal);

}  // namespace vpc
