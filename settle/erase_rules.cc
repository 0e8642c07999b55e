#include "settle/erase_rules.h"

#include "settle/writer_wait.h"

bool EraseSplitBag(SettleSystem& system, HeldBag& bag, double writer_deadline) {
  FileOffset size = system.Size(bag.handle);
  if (size > bag.split) return false;
  if (size < bag.split) return true;  // cut by someone else: not what was split
  if (!bag.erased) {
    bag.erased =
        system.EraseHeld(bag.names.data(), static_cast<int>(bag.names.size()), bag.handle) > 0;
  }
  // A bag that keeps its name (read-only, or replaced by another file) keeps
  // its lock until it is let go, so that no other run splits it meanwhile.
  if (!bag.erased) return system.Size(bag.handle) <= bag.split;
  // Writers that wait for the lock are let through before the wait.
  system.Unlock(bag.handle);
  return !WritersAdded(system, bag.handle, bag.split, writer_deadline);
}
