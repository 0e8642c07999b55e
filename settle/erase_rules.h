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

// Unlinks the hidden names of a bag that EraseSplitBag gave as done. With a
// lease, a break noted at any moment up to the lease's let-go means that a
// writer's open waits to write. Before the unlink the names are then put
// back (the bag is not erased any more). After it, where `splits_after` (the
// settle splits what was added), the bag is `nameless` and its lease still
// held: the caller lets go of it (SettleSystem::LetGoLease) just before the
// bag is closed, and on a break splits what the writer adds from its handle.
// Where not (the way out splits nothing), the lease is let go before the
// unlink instead, and a break up to then puts the names back. Gives true
// when the names are gone (or kept, as EraseSplitBag left them), false when
// what the bag holds must be split again first (added, or rewritten by a
// writer that truncated it).
bool DropSplitBag(SettleSystem& system, HeldBag& bag, bool splits_after);
