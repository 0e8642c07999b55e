#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace {

// Read by the lease's signal handler too: a lock-free atomic.
std::atomic<double> Ahead{0.0};

}  // namespace

double MonotonicSeconds() {
  struct timespec ts = {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9 + Ahead.load();
}

void SetClockAheadForTesting(double seconds) { Ahead.store(seconds); }
