#include "platform/wait.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <initializer_list>

#include "platform/clock.h"
#include "platform/signals.h"

namespace {

WaitHook Hook = nullptr;

// Whatever the wait must answer before its slice ends: a break, and a stop,
// a continue or a resize where a hook acts on them (`job_control`).
bool Asked(bool job_control) { return BreakNoted() || (job_control && JobControlNoted()); }

// Sleeps for `ms` or until `notice` is readable, or a break, a stop, a
// continue or a resize is noted. Those signals are held back from the look
// at the notes to the sleep, which lets them in: one that comes in between
// ends the sleep rather than waiting for the slice's end. A signal that asks
// nothing of the wait (a lease break, SIGIO) lets it go on for the time left.
void Slice(int notice, int ms, bool job_control) {
  sigset_t asking, before;
  sigemptyset(&asking);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
    sigaddset(&asking, sig);
  }
  sigprocmask(SIG_BLOCK, &asking, &before);
  const double end = MonotonicSeconds() + ms / 1000.0;
  struct pollfd p = {notice, POLLIN, 0};
  for (;;) {
    if (Asked(job_control)) break;
    double left = end - MonotonicSeconds();
    if (left <= 0) break;
    struct timespec timeout = {static_cast<time_t>(left),
                               static_cast<long>((left - std::floor(left)) * 1e9)};
    int ready = ppoll(&p, notice >= 0 ? 1 : 0, &timeout, &before);
    if (ready >= 0 || errno != EINTR) break;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

WaitEnd WaitFor(const std::function<bool()>& done, int notice, int most_ms, int look_ms) {
  const double end = MonotonicSeconds() + std::max(most_ms, 0) / 1000.0;
  const int slice = std::clamp(look_ms, 1, kWaitSliceMs);
  for (;;) {
    if (done()) return WaitEnd::kDone;
    if (BreakNoted()) return WaitEnd::kBreak;
    // A note that the hook leaves (it has nothing to act on) no longer
    // ends a slice.
    bool job_control = Hook != nullptr;
    if (job_control && JobControlNoted()) {
      Hook();  // a stop stops the run here; the next look comes after it
      if (!JobControlNoted()) continue;
      job_control = false;
    }
    double left_ms = (end - MonotonicSeconds()) * 1000.0;
    if (left_ms <= 0) return WaitEnd::kTimedOut;
    Slice(notice, std::min(slice, static_cast<int>(std::ceil(left_ms))), job_control);
  }
}

bool PauseFor(int ms) {
  return WaitFor([] { return false; }, -1, ms) == WaitEnd::kTimedOut;
}

bool AwaitTerminalRoom(int fd, int ms) {
  struct pollfd p = {fd, POLLOUT, 0};
  poll(&p, 1, std::clamp(ms, 0, kWaitSliceMs));
  return tcgetpgrp(fd) == getpgrp();
}

void SetWaitHook(WaitHook hook) { Hook = hook; }
