// What the settle room asks of the rest of the program: the file calls of
// the file-handle layer, the handle count and the clock of the platform, a
// line in the window, the splitter's open and resume of an input bag, and
// the end of the run on a failure. The room decides when and on what to call them; the real system
// passes the calls on, and the room's unit tests put a fake in its place.
#pragma once

#include "common/pstring.h"
#include "filehandle/file_handle.h"
#include "filehandle/file_identity.h"
#include "splitter/bag_writers.h"

struct SettleSystem {
  virtual ~SettleSystem() = default;

  // The file-handle layer (filehandle/file_handle.h).
  virtual FileOffset Size(FileHandle handle) = 0;
  virtual bool NameId(const PString& name, FileId* id) = 0;
  // filehandle/file_identity.h: FileNameIdentity and FileIdentityOf.
  virtual bool NameIdentity(const PString& name, FileIdentity* id, bool generation) = 0;
  virtual bool Identity(FileHandle handle, FileIdentity* id) = 0;
  // filehandle/file_erase.h: FileEraseNames; gives the names erased.
  virtual int EraseHeld(const PString* names, int count, FileHandle held,
                        const FileIdentity& identity, FileOffset split) = 0;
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
  // An output bag opened for reading and writing, held (FileOpen).
  virtual FileHandle OpenOutput(const PString& name, FileId* id) = 0;
  virtual bool Truncate(FileHandle handle, FileOffset length) = 0;

  // The platform: the handle count (platform/handle_count.h) and a clock
  // that only goes forward, in seconds.
  virtual long SetHandleCount(long want) = 0;
  virtual long HandlesInUse(long below) = 0;
  virtual double Now() = 0;

  // The console: a line in the output window.
  virtual void Say(const PString& line) = 0;

  // The splitter (splitter/process_bag.h, splitter/bag_writers.h).
  virtual FileHandle OpenBag(const PString& name, FileId* id) = 0;
  virtual FileOffset ResumeBag(FileHandle handle, const FileId& id, const PString& name,
                               FileOffset offset, BagWatch* watch, bool* left) = 0;
  virtual bool WatchBag(FileHandle handle, FileOffset offset, BagWatch* watch) = 0;
  virtual bool BagChanged(FileHandle handle, const BagWatch& watch) = 0;
  virtual void NoteBagFacts(FileHandle handle, BagWatch* watch) = 0;
  // Whether the facts say the bag changed less than `seconds` ago.
  virtual bool ChangedWithin(const FileFacts& facts, double seconds) = 0;
  // filehandle/file_lease.h: FileKeepBrokenLeases.
  virtual void KeepBrokenLeases(bool keep) = 0;

  // Ends the run with `message` (FatalError); does not return.
  virtual void Fail(const PString& message) = 0;
};

// The system the program runs on.
SettleSystem& RealSettleSystem();
