// The program's settle room (settle/settle_room.h) and its output flush
// table (settle/output_flush.h) on the real system: the calls that the
// driver, the exit path and the splitter make.
#pragma once

#include "common/pstring.h"
#include "filehandle/file_handle.h"
#include "splitter/bag_writers.h"

// Raises the handle count and fixes the room's bounds from it.
void SetUpSettle();

// SettleRoom::HoldIfSplitAlready, HoldBag, SettleNow and SettleBeforeExit of
// the program's room.
bool HoldIfSplitAlready(const PString& name);
void HoldBag(FileHandle handle, const FileId& id, const PString& name, FileOffset split,
             const BagWatch& watch);
// SettleRoom::SettleWaitingBag: true when the output bag `name` was a bag
// waiting to be settled and is gone now.
bool SettleWaitingBag(const PString& name);
void SettleNow();
void SettleBeforeExit();
// SettleRoom::RestartForTesting of the program's room.
void RestartSettleForTesting();

// From the splitter: SettleRoom::SplitBegins, SplitEnds, KeepOutput and
// KeepCutBack of the program's room.
void SplitBegins(const FileId& id, const PString& name);
void SplitEnds();
// The split of the bag in hand is left for a later run: what it gave is
// taken back from the output bags, where no one appended after it.
void SplitLeft();
bool KeepOutputBag(FileHandle out, const FileId& id, const PString& out_name, FileOffset before,
                   FileOffset after);
void KeepCutBack(FileHandle out, const FileId& id, const PString& out_name);

// Flushes every kept output bag and the current directory, then closes them.
// Ends the run on the first flush that fails, naming that bag.
void FlushOutputBags();
