#include "filehandle/writer_rules.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/wait.h"

namespace {

// How often a wait for the file to be quiet looks at its facts between the
// notices of its writes.
constexpr int kQuietLookMs = 100;

}  // namespace

namespace {

double Seconds(const FileTime& time) {
  return static_cast<double>(time.sec) + static_cast<double>(time.nsec) * 1e-9;
}

}  // namespace

bool FileQuiet(const FileFacts& facts) {
  return WallSeconds() - Seconds(facts.mtime) >= kQuietSeconds;
}

double StaleCountSeconds = kStaleCountSeconds;

bool FileStale(const FileFacts& facts) {
  // The ctime moves with every write and with every change of the inode
  // (a touch that sets the mtime back included).
  const double changed = std::max(Seconds(facts.mtime), Seconds(facts.ctime));
  return WallSeconds() - changed >= StaleCountSeconds;
}

bool AwaitFileQuiet(FileHandle handle, FileFacts* facts, int most_ms, bool* moved) {
  FileHandle watch = FileWatchWrites(handle);
  WaitEnd end = WaitFor(
      [&] {
        if (watch >= 0) FileAwaitWrites(watch, 0);  // drains it
        FileIdentity id;
        FileFacts now;
        if (FileIdentityOf(handle, &id, &now) && !(now == *facts)) {
          *facts = now;
          if (moved != nullptr) *moved = true;
        }
        return FileQuiet(*facts);
      },
      watch, most_ms, kQuietLookMs);
  if (watch >= 0) FileClose(watch);
  return end == WaitEnd::kDone;
}
