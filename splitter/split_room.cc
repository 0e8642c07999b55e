/*
 * Holds a borrowed pointer to the room; Room() aborts until one is wired.
 */
#include "splitter/split_room.h"

#include <cstdlib>

namespace {

SplitRoom* Wired = nullptr;

}  // namespace

void SetSplitRoom(SplitRoom* room) { Wired = room; }

SplitRoom& Room() {
  if (Wired == nullptr) std::abort();
  return *Wired;
}
