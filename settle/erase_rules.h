// When a held bag may be erased: only while its names name the very file
// that was split, and that file holds exactly what was split.
#pragma once

#include "settle/held_bag.h"
#include "settle/settle_system.h"

// Erases the bag's names while the file holds exactly what was split, then
// lets go of its lock and waits for its writers until `writer_deadline`.
// Gives false when the file has grown (before the erase or after it): its
// new articles must be split and flushed before it can be let go. Gives true
// when it can be let go: erased, or kept in place (read-only, replaced by
// another file, or cut shorter by someone else).
bool EraseSplitBag(SettleSystem& system, HeldBag& bag, double writer_deadline);
