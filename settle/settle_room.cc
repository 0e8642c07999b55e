#include "settle/settle_room.h"

#include <algorithm>
#include <cerrno>

#include "filehandle/file_identity.h"
#include "platform/dos_path.h"
#include "settle/erase_rules.h"

void SettleRoom::SetUp() {
  const long handles = system_.SetHandleCount(kWantedHandles);
  bounds_ = BoundsForHandles(handles, system_.HandlesInUse(handles));
  outputs_.SetLimit(bounds_.most_output_bags);
}

bool SettleRoom::HoldIfSplitAlready(const PString& name) {
  // A waiting bag is open, so device and inode tell it; a file settled and
  // closed may have given its inode to a new file, and the generation (which
  // takes an open) is looked at only when the rest agrees.
  FileIdentity id;
  if (!system_.NameIdentity(name, &id, false)) return false;
  HeldBag* held = nullptr;
  for (HeldBag& bag : held_) {
    if (bag.id == id.id) held = &bag;
  }
  FileOffset settled_split = -1;
  FileIdentity settled_id;
  // By its place: the split below may settle a bag, which adds to settled_.
  std::size_t settled = 0;
  for (std::size_t i = 0; i < settled_.size(); ++i) {
    const SettledFile& file = settled_[i];
    if (settled_split < 0 && SameFile(file.id, id) && system_.NameIdentity(name, &id, true) &&
        SameFile(file.id, id)) {
      settled_split = file.split;
      settled_id = file.id;
      settled = i;
    }
  }
  if (held == nullptr && settled_split < 0) return false;

  if (held == nullptr) {
    // The file's articles are on stable storage already, and the file no
    // longer has the name it was split under. Articles added to it since are
    // split now; the name then waits like any other bag. Its digest goes on
    // from that of the bytes split before, where it is kept.
    FileId now;
    FileHandle handle = system_.OpenBag(name, &now);
    FileIdentity opened;
    if (handle != -1 && system_.Identity(handle, &opened) && SameFile(opened, settled_id)) {
      system_.ShowProcessing(name);
      BagSplit again;
      again.id = now;
      again.name = name;
      again.split = settled_split;
      again.handle = handle;
      again.left = !system_.WatchBag(handle, settled_split, &again.watch);
      const std::optional<BagDigest>& before = settled_[settled].digest;
      if (!again.left && before) again.watch.digest = *before;
      if (!again.left) system_.ResumeBag(&again);
      // Held now, what becomes of it is this run's to record. Left (a
      // writer has it open), an ended run's note of it still holds for a
      // later run: what this split copied of it is then copied again.
      settled_[settled].resumed = !again.left;
      if (again.left) {
        system_.Close(handle);
      } else {
        // Its bytes up to `settled_split` are on stable storage already:
        // only what was split now counts toward the bound.
        Hold({.watch = again.watch,
              .id = now,
              .split = again.split,
              .settled_before = settled_split,
              .names = {name},
              .handle = handle});
      }
      return true;
    }
    if (handle != -1) system_.Close(handle);
  }
  system_.ShowProcessing(name);
  if (held != nullptr) held->names.push_back(name);
  system_.EndLine();
  return true;
}

void SettleRoom::HoldBag(FileHandle handle, const FileId& id, const PString& name, FileOffset split,
                         const BagWatch& watch) {
  Hold({.watch = watch, .id = id, .split = split, .names = {name}, .handle = handle});
}

void SettleRoom::Hold(HeldBag bag) {
  if (held_.empty()) held_since_ = system_.Now();
  held_bytes_ += bag.split - bag.settled_before;
  held_.push_back(std::move(bag));
  system_.NoteBagFacts(held_.back().handle, &held_.back().watch);
  if (static_cast<int>(held_.size()) >= bounds_.most_bags || held_bytes_ >= bounds_.most_bytes ||
      system_.Now() - held_since_ >= bounds_.most_seconds) {
    SettleNow();
  }
}

void SettleRoom::Resume(std::size_t index) {
  resuming_ = static_cast<long>(index);
  HeldBag& bag = held_[index];
  BagSplit split{bag.watch, bag.id, bag.names.front(), bag.split, bag.handle};
  system_.ResumeBag(&split);
  bag.split = split.split;
  bag.watch = split.watch;
  system_.NoteBagFacts(bag.handle, &bag.watch);
  // A writer went on writing to it: it stays for a later run.
  if (split.left) bag.broken = true;
  resuming_ = -1;
}

bool SettleRoom::Changed(const HeldBag& bag) { return system_.BagChanged(bag.handle, bag.watch); }

void SettleRoom::Release(const HeldBag& bag) {
  system_.Close(bag.handle);
  // A bag left unerased is not split: a later name of it is a bag of its own.
  FileIdentity identity = bag.watch.identity;
  identity.id = bag.id;
  if (!bag.broken) {
    settled_.push_back({.digest = SplitDigest(bag),
                        .ended_run = std::nullopt,
                        .id = identity,
                        .split = bag.split,
                        .resumed = false});
  }
  KeepForLater(bag);
}

std::optional<BagDigest> SettleRoom::SplitDigest(const HeldBag& bag) {
  const BagDigest& digest = bag.watch.digest;
  if (digest.start + digest.length != bag.split) return std::nullopt;
  return digest;
}

RecordedInput SettleRoom::Recorded(const HeldBag& bag, const PString& name, bool erase) {
  RecordedInput in;
  in.file = bag.watch.identity;
  in.file.id = bag.id;
  in.split = bag.split;
  in.erase = erase;
  in.name = std::string(name.view());
  if (std::optional<BagDigest> digest = SplitDigest(bag)) {
    in.digest = {.known = true, .start = digest->start, .value = DigestValue(*digest)};
  }
  return in;
}

void SettleRoom::KeepForLater(const HeldBag& bag) {
  // A bag with no name left can't come again; without the mark nothing of
  // this run's appends is sure. Whether it still holds what was split (or
  // was cut, or rewritten) the later run tells by its size and digest.
  if (record_ == nullptr || mark_failed_ || bag.nameless) return;
  for (const PString& name : bag.names) record_->Keep(Recorded(bag, name, false));
}

bool SettleRoom::SettleWaitingBag(const PString& name) {
  FileIdentity id;
  if (phase_ != Phase::kIdle || !system_.NameIdentity(name, &id, false)) return false;
  for (std::size_t i = 0; i < held_.size(); ++i) {
    HeldBag& bag = held_[i];
    if (!(bag.id == id.id)) continue;
    if (bag.broken || Changed(bag) || system_.Size(bag.handle) != bag.split) return false;
    phase_ = Phase::kSettling;
    system_.KeepBrokenLeases(true);
    FlushOutputs();
    if (!MarkDone({}, &bag)) {
      system_.KeepBrokenLeases(false);
      phase_ = Phase::kIdle;
      return false;
    }
    const bool erased =
        EraseSplitBag(system_, bag, system_.Now() + bounds_.writer_wait_seconds) && bag.erased;
    // Its hidden names go while its lease is still kept, and the lease is
    // let go only then: a writer's open that broke it up to its let-go
    // writes to a file with no name left, which the settle splits.
    const bool done = erased && DropSplitBag(system_, bag, true) &&
                      !(bag.watch.leased && system_.LetGoLease(bag.handle));
    system_.KeepBrokenLeases(false);
    phase_ = Phase::kIdle;
    // A writer's open that came before the unlink got the name back.
    if (!erased || !bag.erased) return false;
    // Its name is free now; should a writer have added to it since, it waits
    // (under its hidden name, or under none) for the settle to split what
    // came.
    if (!done) return true;
    Release(bag);
    held_bytes_ -= bag.split - bag.settled_before;
    held_.erase(held_.begin() + static_cast<long>(i));
    return true;
  }
  return false;
}

bool SettleRoom::Holds(const FileId& id) {
  // Also a bag that this settle is done with: it is closed only at its end.
  auto is = [&](const HeldBag& bag) { return bag.id == id; };
  return std::any_of(held_.begin(), held_.end(), is) ||
         std::any_of(released_.begin(), released_.end(), is);
}

bool SettleRoom::Keep(FileHandle out, const FileId& id, const PString& out_name) {
  OutputFlush::Kept kept = outputs_.Keep(out, id, out_name);
  if (kept == OutputFlush::Kept::kFull) {
    FlushOutputs();
    kept = outputs_.Keep(out, id, out_name);
  }
  return kept == OutputFlush::Kept::kNow;
}

bool SettleRoom::BeforeAppend(FileHandle out, const FileId& id, const PString& out_name,
                              FileOffset length) {
  if (record_ == nullptr || record_->BeforeAppend(out, id, out_name, length)) return true;
  // With no descriptor left for the record (a low limit), the kept output
  // bags are flushed and closed, and the record is tried again.
  if ((errno != EMFILE && errno != ENFILE) || outputs_.kept() == 0) return false;
  FlushOutputs();
  return record_->BeforeAppend(out, id, out_name, length);
}

bool SettleRoom::KeepOutput(FileHandle out, const FileId& id, const PString& out_name,
                            FileOffset before, FileOffset after) {
  take_back_.Note(id, out_name, before, after);
  if (record_ != nullptr) record_->Appended(id, before, after);
  return Keep(out, id, out_name);
}

void SettleRoom::KeepCutBack(FileHandle out, const FileId& id, const PString& out_name, bool cut) {
  if (!cut) {
    // The bag may end inside an article: it stays open and locked, so that
    // no other run appends behind that part, until the process ends, and the
    // way out settles nothing.
    cut_failed_ = true;
    return;
  }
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
  OpenFailure failure = OpenFailure::kNone;
  FileHandle out = system_.OpenOutput(copy.name + ".Bag", &id, &failure);
  // With no descriptor left (a low limit) while the bag is kept open for
  // the flush, the kept bags are flushed and closed, and the open is tried
  // again.
  PString unflushed;
  if (out == -1 && failure == OpenFailure::kNoHandle && outputs_.kept() > 0 &&
      outputs_.Flush(&unflushed)) {
    out = system_.OpenOutput(copy.name + ".Bag", &id, nullptr);
  }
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
  // From here to their erase the bags keep their leases even when a
  // writer's open breaks one: that open waits for the flush and the erase,
  // and then writes to the erased file, whose additions the writer wait
  // reads. Letting go at once would let the writer in before every erase
  // of a bag that is appended to all the time.
  system_.KeepBrokenLeases(true);
  const double start = system_.Now();
  const double writer_deadline = start + bounds_.writer_wait_seconds;
  const double rounds_deadline = start + bounds_.settle_seconds;
  // A bag with no name left is let go while its writer still writes only
  // after the writer bound past the rounds' bound.
  const double nameless_deadline = rounds_deadline + bounds_.writer_wait_seconds;
  for (;;) {
    while (!held_.empty()) {
      // After the bound, only what was added to erased bags (it exists nowhere
      // else) is split, and every bag is let go after this round.
      const bool last = system_.Now() >= rounds_deadline;
      for (std::size_t i = 0; i < held_.size(); ++i) {
        if (held_[i].broken || (last && !held_[i].erased)) continue;
        if (system_.Size(held_[i].handle) > held_[i].split || Changed(held_[i])) Resume(i);
      }
      FlushOutputs();
      // Without the mark nothing is erased: the bags stay for a later run,
      // which the record tells to cut this run's appends back first.
      if (!MarkDone(held_)) {
        for (HeldBag& bag : held_) bag.broken = true;
      }
      std::vector<HeldBag> grown;
      for (HeldBag& bag : held_) {
        // Its hidden names go as soon as no writer can add to it any more; a
        // writer's open that came up to the let-go of its lease is split.
        const bool done = bag.broken || (EraseSplitBag(system_, bag, writer_deadline) &&
                                         DropSplitBag(system_, bag, true));
        // What a writer adds to a bag with no name is split until the bound.
        const bool let_go = done || (last && (!bag.nameless || system_.Now() >= nameless_deadline));
        if (!done && let_go) system_.Left(bag.names.front(), "it still grew when the settle ended");
        if (let_go) {
          released_.push_back(bag);
        } else {
          grown.push_back(bag);
        }
      }
      held_.swap(grown);
    }
    // Erased in this settle, and not to come back from a power loss.
    FlushInputDirectories();
    // Each lease is let go just before its bag is closed, and looked at as
    // it goes: a writer's open that broke it meanwhile writes to a file with
    // no name left, and what it adds is split (within the bound).
    for (HeldBag& bag : released_) {
      if (bag.nameless && !bag.broken && bag.watch.leased && system_.LetGoLease(bag.handle)) {
        if (system_.Now() < nameless_deadline) {
          held_.push_back(bag);
          continue;
        }
        system_.Left(bag.names.front(), "a writer still wrote to it when the settle ended");
      }
      Release(bag);
    }
    released_.clear();
    if (held_.empty()) break;
  }
  if (record_ != nullptr && !mark_failed_) record_->Settled();
  held_bytes_ = 0;
  system_.KeepBrokenLeases(false);
  phase_ = Phase::kIdle;
}

void SettleRoom::SettleBeforeExit() {
  if (phase_ == Phase::kExiting) return;
  phase_ = Phase::kExiting;
  // The run ended inside the split of articles added to a held bag: how far
  // that split got is not known here, and the bag stays.
  if (resuming_ >= 0) held_[static_cast<std::size_t>(resuming_)].broken = true;
  resuming_ = -1;
  if (outputs_.failed() || cut_failed_ || mark_failed_) return;
  if (take_back_.in_split()) TakeBackBrokenSplit();
  system_.KeepBrokenLeases(true);
  FlushOutputs();
  if (!MarkDone(held_)) return;
  // Nothing is split on the way out. The bags are marked, never moved:
  // whatever ends the program from inside this loop ends it at once.
  const double writer_deadline = system_.Now() + bounds_.writer_wait_seconds;
  for (HeldBag& bag : held_) {
    if (bag.broken) continue;
    // A bag that has grown, or that a writer may have changed, can't be
    // finished now: it stays for a rerun.
    if (!bag.erased && (system_.Size(bag.handle) != bag.split || Changed(bag))) {
      system_.Left(bag.names.front(), "it changed after its split, and the run was ending");
      continue;
    }
    // A bag that grew after its erase keeps its hidden name: what was added
    // exists nowhere else, and a later run puts it back under its name.
    if (EraseSplitBag(system_, bag, writer_deadline)) DropSplitBag(system_, bag, false);
  }
  // Those that a settle broken off was done with.
  for (HeldBag& bag : released_) DropSplitBag(system_, bag, false);
  FlushInputDirectories();
  if (record_ == nullptr) return;
  // What a later run must split on from where this one (or an ended run)
  // got: bags left with more in them, and noted bags whose names did not
  // come.
  for (const HeldBag& bag : held_) KeepForLater(bag);
  for (const HeldBag& bag : released_) KeepForLater(bag);
  for (const SettledFile& file : settled_) {
    if (file.ended_run && !file.resumed) record_->Keep(*file.ended_run);
  }
  record_->End();
}

bool SettleRoom::MarkDone(const std::vector<HeldBag>& bags, const HeldBag* also) {
  if (record_ == nullptr) return true;
  std::vector<RecordedInput> inputs;
  auto add = [&](const HeldBag& bag, bool erase) {
    for (const PString& name : bag.names) inputs.push_back(Recorded(bag, name, erase));
  };
  for (const HeldBag& bag : bags) {
    if (!bag.broken) add(bag, true);
  }
  if (also != nullptr) add(*also, true);
  // The split in hand goes on after the mark: a later run splits what
  // comes after what it has split so far.
  BagSplit in_hand;
  if (take_back_.in_split() && system_.SplitInHand(&in_hand)) {
    HeldBag bag;
    bag.id = in_hand.id;
    bag.watch = in_hand.watch;
    bag.split = in_hand.split;
    bag.names = {in_hand.name};
    add(bag, false);
  }
  if (record_->MarkDone(inputs)) return true;
  // Nothing is erased now, nor on the way out: a later run reads the
  // record and cuts this run's appends back.
  mark_failed_ = true;
  if (phase_ != Phase::kExiting) {
    system_.Fail(PString("Can't write to output file: \"") + PString(record_->name()) + "\"");
  }
  return false;
}
