// Every wait of the run (for a lease, for a bag to be quiet, for the writers
// of an erased bag, for an output bag's lock) goes through WaitFor: bounded
// in all, and in slices short enough that the keyboard is never ignored for
// long. A break (Ctrl-C, SIGTERM, SIGHUP) ends the wait within one slice, as
// if its time had run out; the break itself acts where the console looks at
// it (the next write of text). A stop (Ctrl-Z), a continue or a resize runs
// the wait hook between two slices: the console's refresh, which stops the
// run there and redraws once it goes on.
#pragma once

#include <functional>

// The longest slice of a wait.
constexpr int kWaitSliceMs = 100;

enum class WaitEnd {
  kDone,      // `done` gave true
  kTimedOut,  // the wait's time ran out first
  kBreak,     // a break was noted first
};

// Waits until `done()` gives true, for `most_ms` in all: looks at it first,
// then each time `notice` (a descriptor such as an inotify watch; -1 for
// none) becomes readable, and at least every `look_ms` (at most
// kWaitSliceMs). The wait never reads `notice`: `done` drains it, or the
// next slice ends at once. A poll or a pause cut short by a signal that
// asks nothing of the wait goes on for what is left of its slice.
WaitEnd WaitFor(const std::function<bool()>& done, int notice, int most_ms,
                int look_ms = kWaitSliceMs);

// A pause of `ms`, as WaitFor with nothing to look at: true when it ran its
// whole time, false when a break cut it short.
bool PauseFor(int ms);

// For output to a terminal opened without blocking: waits up to `ms` (at
// most a slice) for `fd` to take more, and gives whether the caller's
// process group is still the terminal's foreground group (one that is no
// longer drops what it was writing). A terminal that had its output
// flushed (Ctrl-C) may never wake a writer that sleeps for room: a slice
// looks again. Async-signal-safe.
bool AwaitTerminalRoom(int fd, int ms);

// Sets what runs between two slices when a stop, a continue or a resize has
// been noted (nullptr: nothing).
using WaitHook = void (*)();
void SetWaitHook(WaitHook hook);
