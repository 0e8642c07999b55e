#include "settle/settle_system.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "filehandle/file_erase.h"
#include "filehandle/file_flush_many.h"
#include "filehandle/file_lease.h"
#include "platform/clock.h"
#include "platform/handle_count.h"
#include "platform/run_log.h"
#include "splitter/process_bag.h"

namespace {

SettleFailure Failure = nullptr;

struct RealSystem final : SettleSystem {
  FileOffset Size(FileHandle handle) override { return FileSize(handle); }
  bool NameId(const PString& name, FileId* id) override { return FileNameId(name, id); }
  bool NameIdentity(const PString& name, FileIdentity* id, bool generation) override {
    return FileNameIdentity(name, id, generation);
  }
  bool Identity(FileHandle handle, FileIdentity* id) override { return FileIdentityOf(handle, id); }
  int EraseHeld(const PString* names, int count, FileHandle held, const FileIdentity& identity,
                FileOffset split) override {
    EraseCount erase = FileEraseNames(names, count, held, identity, split, &aside_[held]);
    // Kept under its name, the bag is copied again by the next run.
    if (erase.erased == 0 && erase.put_back == 0 && erase.left_aside == 0 && count > 0) {
      LogBagNotErased(names[0], held, errno);
    }
    return erase.erased;
  }
  bool DropAside(FileHandle held, const FileIdentity& identity, FileOffset split) override {
    auto it = aside_.find(held);
    if (it == aside_.end()) return true;
    std::vector<std::string> left;
    for (const std::string& name : it->second) {
      if (!FileDropAside(name, held, identity, split)) left.push_back(name);
    }
    it->second.swap(left);
    return it->second.empty();
  }
  bool PutBackAside(FileHandle held) override {
    auto it = aside_.find(held);
    if (it == aside_.end()) return true;
    std::vector<std::string> left;
    for (const std::string& name : it->second) {
      if (!FilePutBackAside(name)) left.push_back(name);
    }
    it->second.swap(left);
    return it->second.empty();
  }
  bool LeaseIntact(FileHandle handle) override { return FileLeaseIntact(handle); }
  bool LetGoLease(FileHandle handle) override { return FileLetGoLeaseTellingBreak(handle); }
  // The lease is held on to until the bag's names are gone: a writer's open
  // then waits for it, and its break tells of the writer.
  bool HasWriters(FileHandle handle) override {
    return !FileLeaseIntact(handle) && FileHasWriters(handle);
  }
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
  void FlushMany(const FileHandle* handles, int count, bool* failed) override {
    FileFlushMany(handles, count, failed);
    ConsoleRefresh();
  }
  bool FlushDirectory(const PString& name, FileHandle witness) override {
    return FileFlushDirectory(name, witness);
  }
  void Close(FileHandle handle) override {
    // What is still aside stays there for a later run.
    aside_.erase(handle);
    FileClose(handle);
  }
  FileHandle OpenOutput(const PString& name, FileId* id, OpenFailure* failure) override {
    return FileOpen(name, kOpenReadWriteDenyAll, id, failure);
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
  void ShowProcessing(const PString& name) override { ::ShowProcessing(name); }
  void EndLine() override { WriteLine(); }
  void Left(const PString& name, const char* why) override { LogBagLeft(name, why); }
  double Now() override { return MonotonicSeconds(); }
  FileHandle OpenBag(const PString& name, FileId* id) override { return ::OpenBag(name, id); }
  void ResumeBag(BagSplit* bag) override { ::ResumeBag(bag); }
  bool SplitInHand(BagSplit* split) override {
    if (InHandle == -1 || InputUnpacked()) return false;
    split->watch = InWatch;
    split->id = InFileId;
    split->name = InFileName;
    split->split = Consumed;
    split->handle = InHandle;
    return true;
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
  [[noreturn]] void Fail(const PString& message) override {
    if (Failure != nullptr) Failure(message, errno);
    std::abort();
  }

  // The hidden names that the erase of each held bag left, by its handle.
  std::map<FileHandle, std::vector<std::string>> aside_;
};

}  // namespace

void SetSettleFailure(SettleFailure fail) { Failure = fail; }

SettleSystem& RealSettleSystem() {
  // Built on the first call and kept until the program exits, so callers may hold the reference
  // but must not delete it.
  static RealSystem system;
  return system;
}
