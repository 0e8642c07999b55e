#include "splitter/output_open.h"

#include <cerrno>

#include "platform/clock.h"
#include "platform/wait.h"

namespace {

// The pauses between tries grow from 1 ms to this: a lock let go is taken
// within milliseconds, and a long wait costs few tries.
constexpr long kLongestPauseMs = 16;

}  // namespace

FileHandle OpenOutputFile(const PString& name, const FileId& own, FileId* id) {
  const double start = MonotonicSeconds();
  bool raced = false;
  for (long pause_ms = 1;; pause_ms = pause_ms < kLongestPauseMs ? pause_ms * 2 : pause_ms) {
    OpenFailure failure = OpenFailure::kOther;
    FileHandle out = FileOpen(name, kOpenReadWriteDenyAll, id, &failure);
    const int refused = errno;
    // Only a bag that does not exist is created: a bag that another run held
    // at the open and has just let go of must not be emptied. A bag just
    // created whose lock another run took first is waited for like any.
    if (out == -1 && (failure == OpenFailure::kGone || failure == OpenFailure::kOther)) {
      out = FileCreateNew(name, id, &failure);
      // Another run made the bag between the open and the create: it is
      // opened again, once (a name the open refuses for good stays refused).
      if (out == -1 && failure == OpenFailure::kExists && !raced) {
        raced = true;
        continue;
      }
      // A bag that is there and can't be opened: the open's reason is the
      // failure's.
      if (out == -1 && failure == OpenFailure::kExists) errno = refused;
    }
    if (out != -1 || failure != OpenFailure::kHeld || *id == own) return out;
    // A break ends the wait as its bound would.
    if ((MonotonicSeconds() - start) * 1000.0 >= kMostOutputWaitMs) return -1;
    if (!PauseFor(static_cast<int>(pause_ms))) return -1;
  }
}
