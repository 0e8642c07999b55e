#include "settle/settle_room.h"

#include <algorithm>

#include "console/console.h"
#include "platform/dos_path.h"
#include "settle/erase_rules.h"
#include "splitter/process_bag.h"

void SettleRoom::SetUp() {
  const long handles = system_.SetHandleCount(kWantedHandles);
  bounds_ = BoundsForHandles(handles, system_.HandlesInUse(handles));
  outputs_.SetLimit(bounds_.most_output_bags);
}

bool SettleRoom::HoldIfSplitAlready(const PString& name) {
  FileId id;
  if (!system_.NameId(name, &id)) return false;
  HeldBag* held = nullptr;
  for (HeldBag& bag : held_) {
    if (bag.id == id) held = &bag;
  }
  FileOffset settled_split = -1;
  for (const SettledFile& file : settled_) {
    if (file.id == id) settled_split = file.split;
  }
  if (held == nullptr && settled_split < 0) return false;

  if (held == nullptr) {
    // The file's articles are on stable storage already, and the file no
    // longer has the name it was split under. Articles added to it since are
    // split now; the name then waits like any other bag.
    FileId now;
    FileHandle handle = system_.OpenBag(name, &now);
    if (handle != -1 && now == id) {
      FileOffset split = system_.ResumeBag(handle, id, name, settled_split);
      HoldBag(handle, id, name, split);
      return true;
    }
    if (handle != -1) system_.Close(handle);
  }
  ShowProcessing(name);
  if (held != nullptr) held->names.push_back(name);
  WriteLine();
  return true;
}

void SettleRoom::HoldBag(FileHandle handle, const FileId& id, const PString& name,
                         FileOffset split) {
  if (held_.empty()) held_since_ = system_.Now();
  held_.push_back({handle, id, split, {name}});
  held_bytes_ += split;
  if (static_cast<int>(held_.size()) >= bounds_.most_bags || held_bytes_ >= bounds_.most_bytes ||
      system_.Now() - held_since_ >= bounds_.most_seconds) {
    SettleNow();
  }
}

void SettleRoom::Resume(std::size_t index) {
  resuming_ = static_cast<long>(index);
  HeldBag& bag = held_[index];
  bag.split = system_.ResumeBag(bag.handle, bag.id, bag.names.front(), bag.split);
  resuming_ = -1;
}

void SettleRoom::Release(const HeldBag& bag) {
  system_.Close(bag.handle);
  settled_.push_back({bag.id, bag.split});
}

bool SettleRoom::Keep(FileHandle out, const FileId& id, const PString& out_name) {
  OutputFlush::Kept kept = outputs_.Keep(out, id, out_name);
  if (kept == OutputFlush::Kept::kFull) {
    FlushOutputs();
    kept = outputs_.Keep(out, id, out_name);
  }
  return kept == OutputFlush::Kept::kNow;
}

bool SettleRoom::KeepOutput(FileHandle out, const FileId& id, const PString& out_name,
                            FileOffset before, FileOffset after) {
  take_back_.Note(id, out_name, before, after);
  return Keep(out, id, out_name);
}

void SettleRoom::KeepCutBack(FileHandle out, const FileId& id, const PString& out_name) {
  if (outputs_.Keep(out, id, out_name, true) != OutputFlush::Kept::kNow) system_.Close(out);
}

void SettleRoom::FlushInputDirectories() {
  std::vector<PString> flushed;
  auto flush = [&](const HeldBag& bag) {
    if (!bag.erased) return;
    for (const PString& name : bag.names) {
      // The directory part and "." name the directory, also for a bare name
      // or a drive.
      PString dir = DirectoryPart(name) + ".";
      if (std::find(flushed.begin(), flushed.end(), dir) != flushed.end()) continue;
      flushed.push_back(dir);
      // Should this fail, a power loss may bring the erased bags back, and a
      // rerun copies them a second time: nothing is lost, and the run goes
      // on.
      system_.FlushDirectory(dir, bag.handle);
    }
  };
  for (const HeldBag& bag : released_) flush(bag);
  for (const HeldBag& bag : held_) flush(bag);
}

void SettleRoom::TakeBackBrokenSplit() {
  // A bag whose name names another file now, or none, is not split again by
  // a rerun: its copy may be the only one.
  FileId named;
  if (!system_.NameId(take_back_.input_name(), &named) || !(named == take_back_.input_id())) {
    return;
  }
  for (const TakeBack::Copy& copy : take_back_.copies()) {
    if (!TakeBackCopy(copy)) {
      system_.Say(PString("Articles of ") + take_back_.input_name() + " stay in \"" + copy.name +
                  ".Bag\"");
    }
  }
}

bool SettleRoom::TakeBackCopy(const TakeBack::Copy& copy) {
  if (!copy.alone) return false;
  // The bag's lock keeps other runs out while it is looked at and cut.
  FileId id;
  FileHandle out = system_.OpenOutput(copy.name + ".Bag", &id);
  if (out == -1) return false;
  if (!(id == copy.id) || system_.Size(out) != copy.end || !system_.Truncate(out, copy.start)) {
    system_.Close(out);
    return false;
  }
  if (!Keep(out, id, copy.name)) system_.Close(out);
  return true;
}

void SettleRoom::FlushOutputs() {
  PString failed;
  if (!outputs_.Flush(&failed)) {
    system_.Fail(PString("Can't write to output file: \"") + failed + ".Bag\"");
  }
}

void SettleRoom::SettleNow() {
  if (phase_ != Phase::kIdle) return;
  phase_ = Phase::kSettling;
  const double start = system_.Now();
  const double writer_deadline = start + bounds_.writer_wait_seconds;
  const double rounds_deadline = start + bounds_.settle_seconds;
  while (!held_.empty()) {
    // After the bound, only what was added to erased bags (it exists nowhere
    // else) is split, and every bag is let go after this round.
    const bool last = system_.Now() >= rounds_deadline;
    for (std::size_t i = 0; i < held_.size(); ++i) {
      if (last && !held_[i].erased) continue;
      if (system_.Size(held_[i].handle) > held_[i].split) Resume(i);
    }
    FlushOutputs();
    std::vector<HeldBag> grown;
    for (HeldBag& bag : held_) {
      if (EraseSplitBag(system_, bag, writer_deadline) || last) {
        released_.push_back(bag);
      } else {
        grown.push_back(bag);
      }
    }
    held_.swap(grown);
  }
  // Erased in this settle, and not to come back from a power loss.
  FlushInputDirectories();
  for (const HeldBag& bag : released_) Release(bag);
  released_.clear();
  held_bytes_ = 0;
  phase_ = Phase::kIdle;
}

void SettleRoom::SettleBeforeExit() {
  if (phase_ == Phase::kExiting) return;
  phase_ = Phase::kExiting;
  // The run ended inside the split of articles added to a held bag: how far
  // that split got is not known here, and the bag stays.
  if (resuming_ >= 0) held_[static_cast<std::size_t>(resuming_)].broken = true;
  resuming_ = -1;
  if (outputs_.failed()) return;
  if (take_back_.in_split()) TakeBackBrokenSplit();
  FlushOutputs();
  // The bags are marked, never moved: whatever ends the program from inside
  // this loop ends it at once.
  const double writer_deadline = system_.Now() + bounds_.writer_wait_seconds;
  bool added = false;
  for (HeldBag& bag : held_) {
    if (bag.broken) continue;
    // A bag that has grown can't be finished now: it stays for a rerun.
    if (!bag.erased && system_.Size(bag.handle) != bag.split) continue;
    if (!EraseSplitBag(system_, bag, writer_deadline)) added = true;
  }
  FlushInputDirectories();
  if (!added) return;
  // What was added to a bag after its erase exists nowhere else: it is split
  // and flushed before the end.
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const HeldBag& bag = held_[i];
    if (bag.erased && !bag.broken && system_.Size(bag.handle) > bag.split) Resume(i);
  }
  FlushOutputs();
}
