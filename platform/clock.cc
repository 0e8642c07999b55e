#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace {

// Read by the lease's signal handler too: a lock-free atomic.
std::atomic<double> Ahead{0.0};
std::atomic<double> Step{0.0};
std::atomic<double> Stepped{0.0};  // the monotonic clock's steps so far

double Read(clockid_t clock) {
  struct timespec ts = {};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9 + Ahead.load();
}

}  // namespace

double MonotonicSeconds() {
  // A test's step only: the program's clock moves by itself.
  double step = Step.load();
  if (step != 0) Stepped.store(Stepped.load() + step);
  return Read(CLOCK_MONOTONIC) + Stepped.load();
}

double WallSeconds() { return Read(CLOCK_REALTIME); }

void SetClockAheadForTesting(double seconds, double step) {
  Ahead.store(seconds);
  Step.store(step);
  Stepped.store(0);
}
