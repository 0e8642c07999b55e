/*
 * Keeps one room, output flush and run record for the whole process and forwards free functions to
 * them. SetUpSettle and RepairEndedRuns each hand the record to the room, so neither needs the
 * other for that.
 */
#include "settle/settle.h"

#include "settle/output_flush.h"
#include "settle/record_repair.h"
#include "settle/settle_record.h"
#include "settle/settle_room.h"
#include "settle/settle_system.h"

namespace {

OutputFlush Outputs(RealSettleSystem());
// Stays below Outputs, which it is built from: objects here are constructed in order of
// declaration.
SettleRoom TheRoom(RealSettleSystem(), Outputs);
SettleRecord RunRecord;

}  // namespace

void SetUpSettle() {
  TheRoom.SetRecord(&RunRecord);
  TheRoom.SetUp();
}

void RepairEndedRuns() {
  TheRoom.SetRecord(&RunRecord);
  // The two-argument overload from settle/record_repair.h, not a recursion.
  RepairEndedRuns(TheRoom, RealSettleSystem());
}

SplitRoom& ProgramSplitRoom() { return TheRoom; }

bool HoldIfSplitAlready(const PString& name) { return TheRoom.HoldIfSplitAlready(name); }

void HoldBag(FileHandle handle, const FileId& id, const PString& name, FileOffset split,
             const BagWatch& watch) {
  TheRoom.HoldBag(handle, id, name, split, watch);
}

void SettleNow() { TheRoom.SettleNow(); }

void SettleBeforeExit() { TheRoom.SettleBeforeExit(); }

void RestartSettleForTesting() {
  TheRoom.RestartForTesting();
  // Drops the open section and kept bags too, so the next append begins a record anew.
  RunRecord.RestartForTesting();
}
