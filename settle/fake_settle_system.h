// A settle system in memory for the room's unit tests: files with sizes,
// names, writers and locks; a clock that moves only when told; a log of the
// calls that matter to the rules, in their order.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "settle/settle_system.h"

class FakeSettleSystem : public SettleSystem {
 public:
  struct File {
    FileId id;
    FileOffset size = 0;
    bool read_only = false;
    int writers = 0;  // other opens for writing
    bool locked = true;
    bool open = true;
    int closes = 0;
    // A writer opened it since the room last looked (a broken lease).
    bool changed = false;
  };

  // A file of `size` bytes under `name`, held open by the room as the
  // handle this gives.
  FileHandle AddBag(const std::string& name, FileOffset size);
  // An output bag open as the handle this gives.
  FileHandle AddOutput(const std::string& name);
  File& file(FileHandle handle) { return files_.at(handle); }
  bool Named(const std::string& name) const { return names_.count(name) != 0; }
  // Points `name` at another file (a rename over it).
  void Replace(const std::string& name);
  void Link(const std::string& name, FileHandle to) { names_[name] = files_.at(to).id; }

  // The calls, one entry each: "resume 3 from 100", "start 9", "flush 9",
  // "dir . 9", "erase a.bag", "unlock 3", "probe 3", "watch 3", "await 20",
  // "close 3", "handles 8192".
  std::vector<std::string> log;
  std::string Log() const;
  // How often `entry` stands in the log.
  int Count(const std::string& entry) const;
  // The index of the first entry that begins with `prefix`, or -1.
  int Find(const std::string& prefix) const;

  double clock = 0;
  long handle_count = 8192;  // what SetHandleCount gives
  // Called at each resume (before the file is split to its end) and each
  // wait for writes; tests make things happen there.
  std::function<void(FileHandle)> on_resume;
  std::function<void(FileHandle watched, int ms)> on_await;
  std::function<void(FileHandle)> on_probe;
  // Bytes a writer adds to a bag right after each resume has split it.
  FileOffset grows_after_resume = 0;
  // A resume that leaves its bag for a later run (a writer went on).
  bool resume_leaves = false;
  // Whether every bag's facts tell of a change within the quiet time (a bag
  // without a lease).
  bool changed_lately = false;
  std::vector<FileHandle> failing_flushes;
  bool failing_directory = false;

  // SettleSystem.
  FileOffset Size(FileHandle handle) override;
  bool NameId(const PString& name, FileId* id) override;
  bool NameIdentity(const PString& name, FileIdentity* id, bool generation) override;
  bool Identity(FileHandle handle, FileIdentity* id) override;
  int EraseHeld(const PString* names, int count, FileHandle held, const FileIdentity& identity,
                FileOffset split) override;
  bool HasWriters(FileHandle handle) override;
  void Unlock(FileHandle handle) override;
  FileHandle WatchWrites(FileHandle handle) override;
  void AwaitWrites(FileHandle watch, int ms) override;
  void StartFlush(FileHandle handle) override;
  bool Flush(FileHandle handle) override;
  bool FlushDirectory(const PString& name, FileHandle witness) override;
  void Close(FileHandle handle) override;
  long SetHandleCount(long want) override;
  double Now() override { return clock; }
  FileHandle OpenBag(const PString& name, FileId* id) override;
  FileOffset ResumeBag(FileHandle handle, const FileId& id, const PString& name, FileOffset offset,
                       BagWatch* watch, bool* left) override;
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
  FileHandle next_ = 10;
  std::uint64_t next_ino_ = 1;
  std::map<FileHandle, File> files_;
  std::map<std::string, FileId> names_;
  std::map<FileHandle, FileHandle> watches_;  // watch -> watched file
};
