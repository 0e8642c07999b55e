// The wait for writers of an erased bag: a writer that opened the file
// before its names went may still add to it, also one that waits for its
// lock. Nobody can open it any more, so once no one has it open for writing
// what it holds is all it will ever hold.
#pragma once

#include "filehandle/file_handle.h"
#include "settle/settle_system.h"

// Waits while another open of the file `handle` may still write to it, at
// most until `deadline` (SettleSystem::Now) or a break. Gives true as soon as the file
// holds more than `split` bytes (the last writer's addition included), false
// when no one writes to it any more, or the deadline has passed, and it
// holds no more. Sleeps on the system's notice of writes where it has one.
bool WritersAdded(SettleSystem& system, FileHandle handle, FileOffset split, double deadline);
