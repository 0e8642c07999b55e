#include "platform/wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/clock.h"
#include "platform/signals.h"

namespace {

WaitHook Hook = nullptr;

// Whatever the wait must answer before its slice ends.
bool Asked() { return BreakNoted() || JobControlNoted(); }

// Sleeps for `ms` or until `notice` is readable. A signal that asks nothing
// of the wait (a lease break, SIGIO) lets the poll go on for the time left.
void Slice(int notice, int ms) {
  const double end = MonotonicSeconds() + ms / 1000.0;
  struct pollfd p = {notice, POLLIN, 0};
  for (;;) {
    int left = static_cast<int>(std::ceil((end - MonotonicSeconds()) * 1000.0));
    if (left <= 0) return;
    int ready = poll(&p, notice >= 0 ? 1 : 0, left);
    if (ready >= 0 || errno != EINTR || Asked()) return;
  }
}

}  // namespace

WaitEnd WaitFor(const std::function<bool()>& done, int notice, int most_ms, int look_ms) {
  const double end = MonotonicSeconds() + std::max(most_ms, 0) / 1000.0;
  const int slice = std::clamp(look_ms, 1, kWaitSliceMs);
  for (;;) {
    if (done()) return WaitEnd::kDone;
    if (BreakNoted()) return WaitEnd::kBreak;
    double left_ms = (end - MonotonicSeconds()) * 1000.0;
    if (left_ms <= 0) return WaitEnd::kTimedOut;
    Slice(notice, std::min(slice, static_cast<int>(std::ceil(left_ms))));
    if (Hook != nullptr && JobControlNoted()) Hook();
  }
}

bool PauseFor(int ms) {
  return WaitFor([] { return false; }, -1, ms) == WaitEnd::kTimedOut;
}

void SetWaitHook(WaitHook hook) { Hook = hook; }
