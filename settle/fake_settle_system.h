// A settle system in memory for the room's unit tests: files with sizes,
// names and writers, opened as handles; a clock that moves only when told; a
// log of the calls that matter to the rules, in their order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "settle/settle_system.h"

class FakeSettleSystem : public SettleSystem {
 public:
  // A file, whichever handle it is open as.
  struct File {
    FileOffset size = 0;
    bool read_only = false;
    int writers = 0;  // other opens for writing
    // A writer opened it since the room last looked (a broken lease).
    bool changed = false;
  };
  // One open of a file.
  struct Open {
    std::uint64_t ino = 0;
    bool locked = true;
    bool open = true;
    int closes = 0;
    bool lease_gone = false;
  };

  // A file of `size` bytes under `name`, held open (locked) by the room as
  // the handle this gives.
  FileHandle AddBag(const std::string& name, FileOffset size);
  // An output bag open (locked) as the handle this gives.
  FileHandle AddOutput(const std::string& name) { return AddBag(name, 0); }
  File& file(FileHandle handle) { return files_.at(opens_.at(handle).ino); }
  Open& opened(FileHandle handle) { return opens_.at(handle); }
  bool Named(const std::string& name) const { return names_.count(name) != 0; }
  // Points `name` at another, new file (a rename over it).
  void Replace(const std::string& name);
  // Another name for the file open as `to` (a hard link).
  void Link(const std::string& name, FileHandle to) { names_[name] = {1, opens_.at(to).ino}; }

  // The calls, one entry each: "open NAME H", "resume H from N", "start H",
  // "flush H", "dir DIR H", "erase NAME", "unlock H", "probe H", "watch H",
  // "await MS", "close H", "drop H", "keep aside H", "cut H to N", "say LINE", "handles N".
  std::vector<std::string> log;
  std::string Log() const;
  // How often `entry` stands in the log.
  int Count(const std::string& entry) const;
  // The index of the first entry that begins with `prefix`, or -1.
  int Find(const std::string& prefix) const;

  // The "Processing: " lines shown, in their order.
  std::vector<std::string> shown;
  // The bags told as left for a later run: "NAME: WHY".
  std::vector<std::string> left;
  double clock = 0;
  long handle_count = 8192;  // what SetHandleCount gives
  long in_use = 3;           // what HandlesInUse gives
  // A resume that leaves its bag for a later run (a writer went on).
  bool resume_leaves = false;
  // Whether every bag's facts tell of a change within the quiet time (a bag
  // without a lease).
  bool changed_lately = false;
  // Called at each resume (before the file is split to its end), each wait
  // for writes and each look for writers; tests make things happen there.
  std::function<void(FileHandle)> on_resume;
  std::function<void(FileHandle watched, int ms)> on_await;
  std::function<void(FileHandle)> on_probe;
  // Bytes a writer adds to a bag right after each resume has split it.
  FileOffset grows_after_resume = 0;
  // Bytes a writer whose open came just before a let-go of a lease adds
  // then, once (the writer's open broke the lease and waited for it).
  FileOffset breaks_at_let_go = 0;
  std::vector<FileHandle> failing_flushes;
  bool failing_directory = false;

  // SettleSystem.
  FileOffset Size(FileHandle handle) override;
  bool NameId(const PString& name, FileId* id) override;
  bool NameIdentity(const PString& name, FileIdentity* id, bool generation) override;
  bool Identity(FileHandle handle, FileIdentity* id) override;
  int EraseHeld(const PString* names, int count, FileHandle held, const FileIdentity& identity,
                FileOffset split) override;
  // Logs "drop H" when the file holds `split` bytes (it is unlinked), else
  // "keep aside H".
  bool DropAside(FileHandle held, const FileIdentity& identity, FileOffset split) override;
  // Logs "put back H" and gives the erased names of the file back.
  bool PutBackAside(FileHandle held) override;
  // Intact unless a writer opened the file since (`changed`) or the lease
  // was let go.
  bool LeaseIntact(FileHandle handle) override {
    return !file(handle).changed && !opened(handle).lease_gone;
  }
  // Logs "let go H"; gives whether a writer opened the file since the room
  // last looked, or `breaks_at_let_go` (a writer's open that comes just
  // before the let-go).
  bool LetGoLease(FileHandle handle) override;
  bool HasWriters(FileHandle handle) override;
  void Unlock(FileHandle handle) override;
  FileHandle WatchWrites(FileHandle handle) override;
  void AwaitWrites(FileHandle watch, int ms) override;
  void StartFlush(FileHandle handle) override;
  bool Flush(FileHandle handle) override;
  bool FlushDirectory(const PString& name, FileHandle witness) override;
  void Close(FileHandle handle) override;
  FileHandle OpenOutput(const PString& name, FileId* id, OpenFailure* failure) override {
    FileHandle handle = OpenFile(name, id);
    if (failure != nullptr) *failure = handle == -1 ? OpenFailure::kOther : OpenFailure::kNone;
    return handle;
  }
  bool Truncate(FileHandle handle, FileOffset length) override;
  long SetHandleCount(long want) override;
  long HandlesInUse(long /*below*/) override { return in_use; }
  double Now() override { return clock; }
  void Say(const PString& line) override { log.push_back("say " + std::string(line.view())); }
  void ShowProcessing(const PString& name) override { shown.push_back(std::string(name.view())); }
  void EndLine() override {}
  void Left(const PString& name, const char* why) override {
    left.push_back(std::string(name.view()) + ": " + why);
  }
  FileHandle OpenBag(const PString& name, FileId* id) override { return OpenFile(name, id); }
  void ResumeBag(BagSplit* bag) override;
  bool WatchBag(FileHandle handle, FileOffset offset, BagWatch* watch) override;
  bool BagChanged(FileHandle handle, const BagWatch& watch) override;
  void NoteBagFacts(FileHandle /*handle*/, BagWatch* /*watch*/) override {}
  bool ChangedWithin(const FileFacts& /*facts*/, double /*seconds*/) override {
    return changed_lately;
  }
  void KeepBrokenLeases(bool keep) override { log.push_back(keep ? "keep" : "let go"); }
  void Fail(const PString& message) override {
    throw std::runtime_error(std::string(message.view()));
  }

 private:
  // A new open of the file `name` names; -1 when it names none, or that
  // file is locked by an open of it.
  FileHandle OpenFile(const PString& name, FileId* id);

  FileHandle next_ = 10;
  std::uint64_t next_ino_ = 1;
  std::map<std::uint64_t, File> files_;
  std::map<FileHandle, Open> opens_;
  std::map<std::string, FileId> names_;
  std::map<FileHandle, FileHandle> watches_;                  // watch -> watched handle
  std::map<std::uint64_t, std::vector<std::string>> erased_;  // names erased, by file
};
