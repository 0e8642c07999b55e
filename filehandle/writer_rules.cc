#include "filehandle/writer_rules.h"

#include "platform/clock.h"
#include "platform/wait.h"

namespace {

// How often a wait for the file to be quiet looks at its facts between the
// notices of its writes.
constexpr int kQuietLookMs = 100;

}  // namespace

bool FileQuiet(const FileFacts& facts) {
  const double changed =
      static_cast<double>(facts.mtime.sec) + static_cast<double>(facts.mtime.nsec) * 1e-9;
  return WallSeconds() - changed >= kQuietSeconds;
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
