#include "settle/settle_room.h"

#include "console/console.h"
#include "settle/erase_rules.h"
#include "splitter/process_bag.h"

void SettleRoom::SetUp() {
  bounds_ = BoundsForHandles(system_.SetHandleCount(kWantedHandles));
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
        Release(bag);
      } else {
        grown.push_back(bag);
      }
    }
    held_.swap(grown);
  }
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
  if (!added) return;
  // What was added to a bag after its erase exists nowhere else: it is split
  // and flushed before the end.
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const HeldBag& bag = held_[i];
    if (bag.erased && !bag.broken && system_.Size(bag.handle) > bag.split) Resume(i);
  }
  FlushOutputs();
}
