/*
 * Plays the file system in memory for tests of the settle rules. Names and handles both lead to
 * inode numbers, and those to files, so an open handle keeps its file when the name is erased or
 * given away. Calls leave entries in a log whose order a test can check, and hooks let a test
 * change files in the middle of a call.
 */
#include "settle/fake_settle_system.h"

#include <algorithm>

namespace {

std::string Text(FileHandle handle) { return std::to_string(handle); }

}  // namespace

FileHandle FakeSettleSystem::AddBag(const std::string& name, FileOffset size) {
  std::uint64_t ino = next_ino_++;
  files_[ino].size = size;
  names_[name] = {1, ino};
  FileHandle handle = next_++;
  opens_[handle].ino = ino;
  return handle;
}

// Handles opened before still lead to the old file, so EraseHeld on one of them then passes over
// this name.
void FakeSettleSystem::Replace(const std::string& name) {
  std::uint64_t ino = next_ino_++;
  files_[ino];
  names_[name] = {1, ino};
}

std::string FakeSettleSystem::Log() const {
  std::string all;
  for (const std::string& entry : log) all += entry + "; ";
  return all;
}

int FakeSettleSystem::Count(const std::string& entry) const {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

// Gives an index, so that two results compared tell which call came first; -1 when no entry starts
// with the prefix.
int FakeSettleSystem::Find(const std::string& prefix) const {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

FileOffset FakeSettleSystem::Size(FileHandle handle) {
  auto it = opens_.find(handle);
  return it == opens_.end() || !it->second.open ? -1 : files_.at(it->second.ino).size;
}

bool FakeSettleSystem::NameId(const PString& name, FileId* id) {
  auto it = names_.find(std::string(name.view()));
  if (it == names_.end()) return false;
  *id = it->second;
  return true;
}

bool FakeSettleSystem::NameIdentity(const PString& name, FileIdentity* id, bool /*generation*/) {
  *id = FileIdentity();
  return NameId(name, &id->id);
}

bool FakeSettleSystem::Identity(FileHandle handle, FileIdentity* id) {
  auto it = opens_.find(handle);
  if (it == opens_.end()) return false;
  *id = FileIdentity();
  id->id = {1, it->second.ino};
  return true;
}

int FakeSettleSystem::EraseHeld(const PString* names, int count, FileHandle held,
                                const FileIdentity& /*identity*/, FileOffset split) {
  const std::uint64_t ino = opens_.at(held).ino;
  // A bag split to 100 that has grown to 120 keeps all its names.
  if (files_.at(ino).read_only || files_.at(ino).size != split) return 0;
  int erased = 0;
  for (int i = 0; i < count; ++i) {
    std::string name(names[i].view());
    auto it = names_.find(name);
    // A name already gone, listed twice or now on another file is not counted.
    if (it == names_.end() || it->second.ino != ino) continue;
    names_.erase(it);
    erased_[ino].push_back(name);
    log.push_back("erase " + name);
    ++erased;
  }
  return erased;
}

bool FakeSettleSystem::DropAside(FileHandle held, const FileIdentity& /*identity*/,
                                 FileOffset split) {
  const bool whole = file(held).size == split;
  log.push_back((whole ? "drop " : "keep aside ") + Text(held));
  return whole;
}

bool FakeSettleSystem::PutBackAside(FileHandle held) {
  log.push_back("put back " + Text(held));
  const std::uint64_t ino = opens_.at(held).ino;
  // The list is dropped after this, so a second call restores nothing.
  for (const std::string& name : erased_[ino]) names_[name] = {1, ino};
  erased_.erase(ino);
  return true;
}

bool FakeSettleSystem::LetGoLease(FileHandle handle) {
  log.push_back("let go " + Text(handle));
  File& f = file(handle);
  bool broken = f.changed;
  // Plays a writer whose open breaks the lease at this moment: with size 100 and breaks_at_let_go
  // 20, the file ends at 120, marked changed, and the call gives true. It happens once, and not on
  // a lease already gone.
  if (breaks_at_let_go > 0 && !opened(handle).lease_gone) {
    f.size += breaks_at_let_go;
    breaks_at_let_go = 0;
    f.changed = true;
    broken = true;
  }
  opened(handle).lease_gone = true;
  return broken;
}

bool FakeSettleSystem::HasWriters(FileHandle handle) {
  log.push_back("probe " + Text(handle));
  // Runs before the count is read, so the hook can add or end writers for this very probe.
  if (on_probe) on_probe(handle);
  return file(handle).writers > 0;
}

void FakeSettleSystem::Unlock(FileHandle handle) {
  log.push_back("unlock " + Text(handle));
  opens_.at(handle).locked = false;
}

FileHandle FakeSettleSystem::WatchWrites(FileHandle handle) {
  log.push_back("watch " + Text(handle));
  FileHandle watch = next_++;
  watches_[watch] = handle;
  return watch;
}

void FakeSettleSystem::AwaitWrites(FileHandle watch, int ms) {
  log.push_back("await " + std::to_string(ms));
  if (on_await) {
    // With a hook set, the clock stands still unless the hook moves it; a wait that should reach
    // its deadline needs that.
    on_await(watches_.count(watch) != 0 ? watches_.at(watch) : -1, ms);
  } else {
    clock += ms / 1000.0;  // nothing came: the wait took its time
  }
}

void FakeSettleSystem::StartFlush(FileHandle handle) { log.push_back("start " + Text(handle)); }

bool FakeSettleSystem::Flush(FileHandle handle) {
  log.push_back("flush " + Text(handle));
  return std::find(failing_flushes.begin(), failing_flushes.end(), handle) == failing_flushes.end();
}

bool FakeSettleSystem::FlushDirectory(const PString& name, FileHandle witness) {
  log.push_back("dir " + std::string(name.view()) + " " + Text(witness));
  return !failing_directory;
}

void FakeSettleSystem::Close(FileHandle handle) {
  log.push_back("close " + Text(handle));
  // Watches take their numbers from the same counter as files, so they are tried first. A file's
  // entry outlives its close, which lets closes count a repeated one.
  if (watches_.erase(handle) != 0) return;
  Open& open = opens_.at(handle);
  open.open = false;
  open.locked = false;
  ++open.closes;
}

bool FakeSettleSystem::Truncate(FileHandle handle, FileOffset length) {
  log.push_back("cut " + Text(handle) + " to " + std::to_string(length));
  file(handle).size = length;
  return true;
}

long FakeSettleSystem::SetHandleCount(long want) {
  log.push_back("handles " + std::to_string(want));
  return handle_count;
}

FileHandle FakeSettleSystem::OpenFile(const PString& name, FileId* id) {
  FileId named;
  if (!NameId(name, &named)) return -1;
  // A lock on any open handle of the same file refuses the open, and nothing is logged then.
  for (const auto& [handle, open] : opens_) {
    if (open.ino == named.ino && open.open && open.locked) return -1;
  }
  FileHandle handle = next_++;
  opens_[handle].ino = named.ino;
  *id = named;
  log.push_back("open " + std::string(name.view()) + " " + Text(handle));
  return handle;
}

void FakeSettleSystem::ResumeBag(BagSplit* bag) {
  log.push_back("resume " + Text(bag->handle) + " from " + std::to_string(bag->split));
  // What the hook adds still counts as split, since the size is read after it.
  if (on_resume) on_resume(bag->handle);
  bag->left = resume_leaves;
  File& f = file(bag->handle);
  f.changed = false;
  opened(bag->handle).lease_gone = false;  // taken again
  bag->split = f.size;
  // Growth after the split: size 120 with grows_after_resume 10 leaves split at 120 and size at
  // 130, which EraseSplitBag refuses to let go.
  f.size += grows_after_resume;
}

bool FakeSettleSystem::WatchBag(FileHandle handle, FileOffset /*offset*/, BagWatch* /*watch*/) {
  return file(handle).writers == 0;
}

bool FakeSettleSystem::BagChanged(FileHandle handle, const BagWatch& /*watch*/) {
  // The mark stays until ResumeBag clears it; an unknown handle counts as unchanged.
  auto it = opens_.find(handle);
  return it != opens_.end() && files_.at(it->second.ino).changed;
}
