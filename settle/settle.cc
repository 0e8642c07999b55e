/*
 * Owns the program's one output table and one settle room, and passes each free function on to
 * that room, so the driver, the splitter and the exit path share its state.
 */
#include "settle/settle.h"

#include "settle/output_flush.h"
#include "settle/settle_room.h"
#include "settle/settle_system.h"

namespace {

// Must stay above Room, which keeps a reference to it: objects in one file are built in order.
OutputFlush Outputs(RealSettleSystem());
SettleRoom Room(RealSettleSystem(), Outputs);

}  // namespace

void SetUpSettle() { Room.SetUp(); }

bool HoldIfSplitAlready(const PString& name) { return Room.HoldIfSplitAlready(name); }

void HoldBag(FileHandle handle, const FileId& id, const PString& name, FileOffset split,
             const BagWatch& watch) {
  Room.HoldBag(handle, id, name, split, watch);
}

bool SettleWaitingBag(const PString& name) { return Room.SettleWaitingBag(name); }

void SettleNow() { Room.SettleNow(); }

void SettleBeforeExit() { Room.SettleBeforeExit(); }

void RestartSettleForTesting() { Room.RestartForTesting(); }

void SplitBegins(const FileId& id, const PString& name) { Room.SplitBegins(id, name); }

void SplitEnds() { Room.SplitEnds(); }

void SplitLeft() { Room.SplitLeft(); }

// With articles at 40 to 140 and 140 to 240, a split taken back cuts the bag to 40.
bool KeepOutputBag(FileHandle out, const FileId& id, const PString& out_name, FileOffset before,
                   FileOffset after) {
  return Room.KeepOutput(out, id, out_name, before, after);
}

void KeepCutBack(FileHandle out, const FileId& id, const PString& out_name) {
  Room.KeepCutBack(out, id, out_name);
}

void FlushOutputBags() { Room.FlushOutputs(); }
