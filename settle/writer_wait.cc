#include "settle/writer_wait.h"

#include <cmath>

#include "platform/signals.h"

bool WritersAdded(SettleSystem& system, FileHandle handle, FileOffset split, double deadline) {
  // The watch is made only for a file that has writers, and before it is
  // looked at again, so that no close between the look and the wait is
  // missed.
  bool watching = false;
  FileHandle watch = -1;
  bool added = false;
  for (;;) {
    // A break ends the wait as its deadline would.
    double left = BreakNoted() ? 0 : deadline - system.Now();
    bool writers = left > 0 && system.HasWriters(handle);
    // Looked at after the writers, so that what the last one wrote before it
    // closed the file is seen.
    if (system.Size(handle) > split) {
      added = true;
      break;
    }
    if (!writers) break;
    if (!watching) {
      watching = true;
      watch = system.WatchWrites(handle);
      continue;
    }
    system.AwaitWrites(watch, static_cast<int>(std::ceil(left * 1000.0)));
  }
  if (watch != -1) system.Close(watch);
  return added;
}
