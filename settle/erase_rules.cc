#include "settle/erase_rules.h"

#include "filehandle/writer_rules.h"
#include "platform/signals.h"
#include "settle/writer_wait.h"

namespace {

// Without a lease, how often the wait for the bag to be quiet looks at its
// facts between the notices of its writes.
constexpr int kQuietLookMs = 100;

// Without a lease: waits until the bag's data has not changed for
// kQuietSeconds, at most until `deadline` or a break. False when it changed
// meanwhile, or still changes at the deadline.
bool QuietWithoutLease(SettleSystem& system, const HeldBag& bag, double deadline) {
  FileHandle watch = -1;
  bool quiet = true;
  while (system.ChangedWithin(bag.watch.facts, kQuietSeconds)) {
    if (system.BagChanged(bag.handle, bag.watch) || system.Now() >= deadline || BreakNoted()) {
      quiet = false;
      break;
    }
    if (watch == -1) watch = system.WatchWrites(bag.handle);
    system.AwaitWrites(watch, kQuietLookMs);
  }
  if (watch != -1) system.Close(watch);
  return quiet && !system.BagChanged(bag.handle, bag.watch);
}

}  // namespace

bool EraseSplitBag(SettleSystem& system, HeldBag& bag, double writer_deadline) {
  FileOffset size = system.Size(bag.handle);
  if (size > bag.split) return false;
  if (!bag.erased && system.BagChanged(bag.handle, bag.watch)) return false;
  if (size < bag.split) return true;  // cut by someone else: not what was split
  if (!bag.erased) {
    // With its lease unbroken since its split ended, no one has written to
    // the bag, and no one can open it for writing while it is held: the
    // lease is held across the erase.
    if (!bag.watch.leased && !QuietWithoutLease(system, bag, writer_deadline)) return false;
    bag.erased = system.EraseHeld(bag.names.data(), static_cast<int>(bag.names.size()), bag.handle,
                                  bag.watch.identity, bag.split) > 0;
  }
  // A bag that keeps its name (read-only, or replaced by another file) keeps
  // its lock until it is let go, so that no other run splits it meanwhile.
  if (!bag.erased) return system.Size(bag.handle) <= bag.split;
  // Writers that wait for the lock are let through before the wait, and so
  // is one whose open came during the erase (it waited for the lease).
  system.Unlock(bag.handle);
  return !WritersAdded(system, bag.handle, bag.split, writer_deadline);
}

bool DropSplitBag(SettleSystem& system, HeldBag& bag, bool splits_after) {
  if (!bag.erased || bag.broken) return true;
  if (bag.watch.leased && !bag.nameless) {
    // A lease let go or broken since the split tells of a writer that is in
    // or on its way: it writes to the bag under its name, which the settle
    // then looks at again. On the way out the lease goes before the unlink,
    // so that no writer can come after it.
    const bool writer =
        !system.LeaseIntact(bag.handle) || (!splits_after && system.LetGoLease(bag.handle));
    if (writer) {
      // A name someone else took meanwhile keeps the file under its hidden
      // name, for a later run to put back: nothing of it is lost.
      if (!system.PutBackAside(bag.handle)) {
        bag.broken = true;
        return true;
      }
      bag.erased = false;
      system.LetGoLease(bag.handle);
      return false;
    }
  }
  // A bag that grew after its erase keeps its hidden name.
  if (!system.DropAside(bag.handle, bag.watch.identity, bag.split)) return false;
  // The file has no name left and can't be named again: only this handle
  // reaches what a writer whose open breaks the lease from here adds.
  bag.nameless = true;
  return true;
}
