#include "settle/settle_system.h"

#include <time.h>

#include "console/console.h"
#include "driver/fatal_error.h"
#include "platform/handle_count.h"
#include "splitter/process_bag.h"

namespace {

struct RealSystem final : SettleSystem {
  FileOffset Size(FileHandle handle) override { return FileSize(handle); }
  bool NameId(const PString& name, FileId* id) override { return FileNameId(name, id); }
  int EraseHeld(const PString* names, int count, FileHandle held) override {
    return FileEraseHeld(names, count, held);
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
  double Now() override {
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
  FileHandle OpenBag(const PString& name, FileId* id) override { return ::OpenBag(name, id); }
  FileOffset ResumeBag(FileHandle handle, const FileId& id, const PString& name,
                       FileOffset offset) override {
    return ::ResumeBag(handle, id, name, offset);
  }
  void Fail(const PString& message) override { FatalError(message); }
};

}  // namespace

SettleSystem& RealSettleSystem() {
  static RealSystem system;
  return system;
}
