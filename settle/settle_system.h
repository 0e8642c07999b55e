// What the settle room asks of the rest of the program, in small seams: the
// files (the file-handle layer and the handle count), the clock, the report
// (lines in the window and the end of the run on a failure), the watch on a
// bag's writers and the splitter's open and resume of an input bag. The room
// decides when and on what to call them; the real system passes the calls
// on, and the room's unit tests put a fake in its place.
#pragma once

#include "common/pstring.h"
#include "filehandle/file_handle.h"
#include "filehandle/file_identity.h"
#include "splitter/bag_writers.h"
#include "splitter/split_state.h"

// The file-handle layer (filehandle/file_handle.h, file_identity.h,
// file_erase.h, file_lease.h) and the handle count (platform/handle_count.h).
struct SettleFiles {
  virtual ~SettleFiles() = default;
  virtual FileOffset Size(FileHandle handle) = 0;
  virtual bool NameId(const PString& name, FileId* id) = 0;
  // FileNameIdentity and FileIdentityOf.
  virtual bool NameIdentity(const PString& name, FileIdentity* id, bool generation) = 0;
  virtual bool Identity(FileHandle handle, FileIdentity* id) = 0;
  // FileEraseNames, the names left under their hidden names; gives the names
  // erased. The file stays reachable by its hidden names until DropAside.
  virtual int EraseHeld(const PString* names, int count, FileHandle held,
                        const FileIdentity& identity, FileOffset split) = 0;
  // FileDropAside of every hidden name that EraseHeld left for `held`: true
  // when none is left. A file that grew keeps its hidden names.
  virtual bool DropAside(FileHandle held, const FileIdentity& identity, FileOffset split) = 0;
  // Puts every hidden name that EraseHeld left for `held` back under its
  // name (FilePutBackAside): true when all went back.
  virtual bool PutBackAside(FileHandle held) = 0;
  // FileLeaseIntact: the lease on `handle` is held and unbroken.
  virtual bool LeaseIntact(FileHandle handle) = 0;
  // FileLetGoLeaseTellingBreak: lets go of the lease, true when it was
  // broken at any moment up to the let-go.
  virtual bool LetGoLease(FileHandle handle) = 0;
  // Whether another open of the file may write to it. An intact lease tells
  // that none can, and is kept.
  virtual bool HasWriters(FileHandle handle) = 0;
  virtual void Unlock(FileHandle handle) = 0;
  virtual FileHandle WatchWrites(FileHandle handle) = 0;
  virtual void AwaitWrites(FileHandle watch, int ms) = 0;
  virtual void StartFlush(FileHandle handle) = 0;
  virtual bool Flush(FileHandle handle) = 0;
  // filehandle/file_flush_many.h: flushes all `count` handles, the flushes
  // issued together, and sets failed[i] for each that failed. Here one after
  // another through Flush.
  virtual void FlushMany(const FileHandle* handles, int count, bool* failed) {
    for (int i = 0; i < count; ++i) failed[i] = !Flush(handles[i]);
  }
  virtual bool FlushDirectory(const PString& name, FileHandle witness) = 0;
  virtual void Close(FileHandle handle) = 0;
  // An output bag opened for reading and writing, held (FileOpen);
  // `failure`, when given, tells why not.
  virtual FileHandle OpenOutput(const PString& name, FileId* id, OpenFailure* failure) = 0;
  virtual bool Truncate(FileHandle handle, FileOffset length) = 0;
  virtual long SetHandleCount(long want) = 0;
  virtual long HandlesInUse(long below) = 0;
  // FileKeepBrokenLeases.
  virtual void KeepBrokenLeases(bool keep) = 0;
};

// A clock that only goes forward, in seconds.
struct SettleClock {
  virtual ~SettleClock() = default;
  virtual double Now() = 0;
};

// The window and the end of the run.
struct SettleReport {
  virtual ~SettleReport() = default;
  // A line in the output window.
  virtual void Say(const PString& line) = 0;
  // The "Processing: " line of the input bag `name`.
  virtual void ShowProcessing(const PString& name) = 0;
  // Ends the line in hand (a row of dots, or an empty line).
  virtual void EndLine() = 0;
  // The bag `name` stays for a later run, unerased: `why` says what it is
  // waiting for. Told to the system log only; the window shows nothing more.
  virtual void Left(const PString& name, const char* why) = 0;
  // Ends the run with `message` (FatalError); does not return.
  virtual void Fail(const PString& message) = 0;
};

// The writers of a bag (splitter/bag_writers.h).
struct SettleWriters {
  virtual ~SettleWriters() = default;
  virtual bool WatchBag(FileHandle handle, FileOffset offset, BagWatch* watch) = 0;
  virtual bool BagChanged(FileHandle handle, const BagWatch& watch) = 0;
  virtual void NoteBagFacts(FileHandle handle, BagWatch* watch) = 0;
  // Whether the facts say the bag changed less than `seconds` ago.
  virtual bool ChangedWithin(const FileFacts& facts, double seconds) = 0;
};

// The splitter (splitter/process_bag.h).
struct SettleSplitter {
  virtual ~SettleSplitter() = default;
  virtual FileHandle OpenBag(const PString& name, FileId* id) = 0;
  // Splits what was added to the bag beyond `bag->split`
  // (splitter/process_bag.h).
  virtual void ResumeBag(BagSplit* bag) = 0;
  // The split in hand as it stands, when there is one over the bag's own
  // bytes (not over unpacked content).
  virtual bool SplitInHand(BagSplit* /*split*/) { return false; }
};

// All of them, as the room and its rules take them.
struct SettleSystem : SettleFiles, SettleClock, SettleReport, SettleWriters, SettleSplitter {};

// The system the program runs on. Its Fail calls `fail`, which the driver
// sets (SetSettleFailure) to the program's fatal error.
SettleSystem& RealSettleSystem();
using SettleFailure = void (*)(const PString& message, int reason);
void SetSettleFailure(SettleFailure fail);
