#include "settle/settle_system.h"

#include "console/console.h"
#include "driver/fatal_error.h"
#include "filehandle/file_erase.h"
#include "filehandle/file_lease.h"
#include "platform/clock.h"
#include "platform/handle_count.h"
#include "splitter/process_bag.h"

namespace {

struct RealSystem final : SettleSystem {
  FileOffset Size(FileHandle handle) override { return FileSize(handle); }
  bool NameId(const PString& name, FileId* id) override { return FileNameId(name, id); }
  bool NameIdentity(const PString& name, FileIdentity* id, bool generation) override {
    return FileNameIdentity(name, id, generation);
  }
  bool Identity(FileHandle handle, FileIdentity* id) override { return FileIdentityOf(handle, id); }
  int EraseHeld(const PString* names, int count, FileHandle held, const FileIdentity& identity,
                FileOffset split) override {
    return FileEraseNames(names, count, held, identity, split).erased;
  }
  bool HasWriters(FileHandle handle) override { return FileHasWriters(handle); }
  void Unlock(FileHandle handle) override { FileUnlock(handle); }
  FileHandle WatchWrites(FileHandle handle) override { return FileWatchWrites(handle); }
  // A wait and a flush write nothing to the console: a stop or a continue
  // that comes meanwhile is acted on right after each.
  void AwaitWrites(FileHandle watch, int ms) override {
    FileAwaitWrites(watch, ms);
    ConsoleRefresh();
  }
  void StartFlush(FileHandle handle) override { FileStartFlush(handle); }
  bool Flush(FileHandle handle) override {
    bool flushed = FileFlush(handle);
    ConsoleRefresh();
    return flushed;
  }
  bool FlushDirectory(const PString& name, FileHandle witness) override {
    return FileFlushDirectory(name, witness);
  }
  void Close(FileHandle handle) override { FileClose(handle); }
  FileHandle OpenOutput(const PString& name, FileId* id) override {
    return FileOpen(name, kOpenReadWriteDenyAll, id);
  }
  bool Truncate(FileHandle handle, FileOffset length) override {
    return FileTruncate(handle, length);
  }
  long SetHandleCount(long want) override { return ::SetHandleCount(want); }
  long HandlesInUse(long below) override { return ::HandlesInUse(below); }
  void Say(const PString& line) override {
    WriteText(line);
    WriteLine();
  }
  double Now() override { return MonotonicSeconds(); }
  FileHandle OpenBag(const PString& name, FileId* id) override { return ::OpenBag(name, id); }
  FileOffset ResumeBag(FileHandle handle, const FileId& id, const PString& name, FileOffset offset,
                       BagWatch* watch, bool* left) override {
    return ::ResumeBag(handle, id, name, offset, watch, left);
  }
  bool WatchBag(FileHandle handle, FileOffset offset, BagWatch* watch) override {
    return ::WatchBag(handle, offset, watch);
  }
  bool BagChanged(FileHandle handle, const BagWatch& watch) override {
    return ::BagChanged(handle, watch);
  }
  void NoteBagFacts(FileHandle handle, BagWatch* watch) override { ::NoteBagFacts(handle, watch); }
  bool ChangedWithin(const FileFacts& facts, double seconds) override {
    return FileChangedWithin(facts, seconds);
  }
  void KeepBrokenLeases(bool keep) override { FileKeepBrokenLeases(keep); }
  void Fail(const PString& message) override { FatalError(message); }
};

}  // namespace

SettleSystem& RealSettleSystem() {
  static RealSystem system;
  return system;
}
