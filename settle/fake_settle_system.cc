#include "settle/fake_settle_system.h"

#include <algorithm>

namespace {

std::string Text(FileHandle handle) { return std::to_string(handle); }

}  // namespace

FileHandle FakeSettleSystem::AddBag(const std::string& name, FileOffset size) {
  FileHandle handle = next_++;
  File file;
  file.id = {1, next_ino_++};
  file.size = size;
  files_[handle] = file;
  names_[name] = file.id;
  return handle;
}

FileHandle FakeSettleSystem::AddOutput(const std::string& name) { return AddBag(name, 0); }

void FakeSettleSystem::Replace(const std::string& name) { names_[name] = {1, next_ino_++}; }

std::string FakeSettleSystem::Log() const {
  std::string all;
  for (const std::string& entry : log) all += entry + "; ";
  return all;
}

int FakeSettleSystem::Count(const std::string& entry) const {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

int FakeSettleSystem::Find(const std::string& prefix) const {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

FileOffset FakeSettleSystem::Size(FileHandle handle) {
  auto it = files_.find(handle);
  return it == files_.end() || !it->second.open ? -1 : it->second.size;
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
  auto it = files_.find(handle);
  if (it == files_.end()) return false;
  *id = FileIdentity();
  id->id = it->second.id;
  return true;
}

int FakeSettleSystem::EraseHeld(const PString* names, int count, FileHandle held,
                                const FileIdentity& /*identity*/, FileOffset split) {
  const File& file = files_.at(held);
  if (file.read_only || file.size != split) return 0;
  int erased = 0;
  for (int i = 0; i < count; ++i) {
    std::string name(names[i].view());
    auto it = names_.find(name);
    if (it == names_.end() || !(it->second == file.id)) continue;
    names_.erase(it);
    log.push_back("erase " + name);
    ++erased;
  }
  return erased;
}

bool FakeSettleSystem::HasWriters(FileHandle handle) {
  log.push_back("probe " + Text(handle));
  if (on_probe) on_probe(handle);
  return files_.at(handle).writers > 0;
}

void FakeSettleSystem::Unlock(FileHandle handle) {
  log.push_back("unlock " + Text(handle));
  files_.at(handle).locked = false;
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
    on_await(watches_.count(watch) ? watches_.at(watch) : -1, ms);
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
  if (watches_.erase(handle) != 0) return;
  File& file = files_.at(handle);
  file.open = false;
  ++file.closes;
}

long FakeSettleSystem::SetHandleCount(long want) {
  log.push_back("handles " + std::to_string(want));
  return handle_count;
}

FileHandle FakeSettleSystem::OpenBag(const PString& name, FileId* id) {
  FileId named;
  if (!NameId(name, &named)) return -1;
  for (auto& [handle, file] : files_) {
    if (!(file.id == named)) continue;
    // A file the room let go is open again under a new handle.
    FileHandle again = next_++;
    File copy = file;
    copy.open = true;
    copy.locked = true;
    copy.closes = 0;
    files_[again] = copy;
    *id = named;
    log.push_back("open " + std::string(name.view()) + " " + Text(again));
    return again;
  }
  return -1;
}

FileOffset FakeSettleSystem::ResumeBag(FileHandle handle, const FileId& /*id*/,
                                       const PString& /*name*/, FileOffset offset,
                                       BagWatch* /*watch*/, bool* left) {
  log.push_back("resume " + Text(handle) + " from " + std::to_string(offset));
  if (on_resume) on_resume(handle);
  *left = resume_leaves;
  File& file = files_.at(handle);
  file.changed = false;
  FileOffset split = file.size;
  file.size += grows_after_resume;
  return split;
}

bool FakeSettleSystem::WatchBag(FileHandle handle, FileOffset /*offset*/, BagWatch* /*watch*/) {
  return files_.at(handle).writers == 0;
}

bool FakeSettleSystem::BagChanged(FileHandle handle, const BagWatch& /*watch*/) {
  auto it = files_.find(handle);
  return it != files_.end() && it->second.changed;
}
