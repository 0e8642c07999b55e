// What runs that were killed or lost their power left unsettled, put right
// from their records (settle/settle_record.h) before this run splits
// anything. Each record of a run that is gone is taken by one run at a
// time:
// - of a done section, every input that still holds exactly what was split
//   is erased; one that holds more (a writer without a lock added to it
//   after the mark) keeps it all, and when its name comes, only what was
//   added is split;
// - of a section not done, every output bag is cut back to its recorded
//   length (the inputs are all still there, and are split again), where the
//   bytes past it are that run's alone (or another ended run's). Where
//   another run may have appended among them, or the bag has been taken
//   away whole, the bag stays as it is and a line says that articles may be
//   there twice.
// The record goes once all that is on stable storage.
#pragma once

#include "settle/settle_room.h"
#include "settle/settle_system.h"

void RepairEndedRuns(SettleRoom& room, SettleSystem& system);
