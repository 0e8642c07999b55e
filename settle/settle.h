// The program's settle room (settle/settle_room.h) and its output flush
// table (settle/output_flush.h) on the real system: the calls that the
// driver and the exit path make, and the room that the driver wires into
// the splitter (splitter/split_room.h).
#pragma once

#include "common/pstring.h"
#include "filehandle/file_handle.h"
#include "splitter/bag_writers.h"
#include "splitter/split_room.h"

// Raises the handle count and fixes the room's bounds from it.
void SetUpSettle();

// Puts right what runs that were killed or lost their power left
// unsettled (settle/record_repair.h), before anything is split.
void RepairEndedRuns();

// The program's room, as the splitter asks it.
SplitRoom& ProgramSplitRoom();

// SettleRoom::HoldIfSplitAlready, HoldBag, SettleNow and SettleBeforeExit of
// the program's room.
bool HoldIfSplitAlready(const PString& name);
void HoldBag(FileHandle handle, const FileId& id, const PString& name, FileOffset split,
             const BagWatch& watch);
void SettleNow();
void SettleBeforeExit();
// SettleRoom::RestartForTesting of the program's room.
void RestartSettleForTesting();
