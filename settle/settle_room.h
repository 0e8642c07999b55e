// The settle room: input bags that have been split completely wait here,
// still open and held, for one flush of the output bags that serves them
// all; each is erased right after that flush, and only while its name still
// names the very file that was split and that file holds nothing unsplit.
// The driver holds bags and settles at the end of the search; the exit path
// settles what it can before the program ends.
#pragma once

#include <optional>
#include <vector>

#include "common/pstring.h"
#include "filehandle/file_handle.h"
#include "settle/held_bag.h"
#include "settle/output_flush.h"
#include "settle/settle_bounds.h"
#include "settle/settle_record.h"
#include "settle/settle_system.h"
#include "settle/take_back.h"
#include "splitter/split_room.h"

class SettleRoom final : public SplitRoom {
 public:
  SettleRoom(SettleSystem& system, OutputFlush& outputs) : system_(system), outputs_(outputs) {}
  SettleRoom(const SettleRoom&) = delete;
  SettleRoom& operator=(const SettleRoom&) = delete;

  // Raises the handle count and fixes the bounds from it.
  void SetUp();
  // The record that a later run reads should this one be killed or lose
  // its power (none in the room's unit tests).
  void SetRecord(SettleRecord* record) { record_ = record; }
  // A file (`file`, as opened now) that an ended run split up to `in.split`
  // bytes and whose articles are on stable storage: when a name of it
  // comes, only what was added since is split. Should none come in this
  // run, the record keeps it for a later one.
  // `digest` is that of its bytes that were split, up to `in.split`.
  void NoteSplitBefore(const FileIdentity& file, const RecordedInput& in, const BagDigest& digest) {
    settled_.push_back(
        {.digest = digest, .ended_run = in, .id = file, .split = in.split, .resumed = false});
  }

  // When `name` names a file that this run has split already (another name
  // of it: a hard or a symbolic link), shows its "Processing: " line and
  // gives true: the name is then erased with that file, or, when the file's
  // articles are on stable storage already and it has lost its first name,
  // what was added to it is split now and it waits under this name. False
  // for a file not split yet.
  bool HoldIfSplitAlready(const PString& name);

  // Keeps the input bag `handle` (the file `id`, split under `name` up to
  // `split` bytes, its writers told by `watch`) until the next settle, and
  // settles when a bound is reached.
  void HoldBag(FileHandle handle, const FileId& id, const PString& name, FileOffset split,
               const BagWatch& watch = {});

  // The output bag `name` names a bag that waits here: flushes the output
  // bags and erases that bag, when it holds nothing unsplit and nothing
  // changed it, splitting nothing (the split of another bag is in hand).
  // True when it is gone, and the output bag can then be opened (made anew)
  // as any other.
  bool SettleWaitingBag(const PString& name) override;
  bool Holds(const FileId& id) override;

  // Splits what was added to the waiting bags since their split, flushes the
  // output bags and erases the waiting bags; repeats for bags that grew
  // meanwhile. Bounded in time: a bag that still grows then is let go
  // unerased, for a later run. Each directory whose names it erased is
  // flushed once at its end.
  void SettleNow();

  // On the way out (a fatal error, a break, the end): takes back what a
  // split broken off copied, unless its bag's name has gone (its copy may be
  // the only one): each output bag it wrote to is cut back to its length
  // before that split's first article, where no one else's bytes stand after
  // it (else a line says that the bag keeps them). Then flushes the output
  // bags and erases the waiting bags that hold nothing unsplit; a bag that
  // has grown, or whose split was broken off, stays for a rerun. It splits
  // nothing: a bag that grew after its erase keeps its hidden name, which a
  // later run puts back. Runs once; does nothing after a failed flush or a
  // failed cut-back.
  void SettleBeforeExit();
  // For a harness that runs many splits in one process (the fuzzer): the
  // next exit settles again, as a new run's would.
  void RestartForTesting() {
    phase_ = Phase::kIdle;
    cut_failed_ = false;
  }

  // Flushes the output bags; ends the run naming the bag whose flush failed.
  void FlushOutputs();

  // From the splitter. A split of the input bag `id`, shown as `name`,
  // begins, or has reached the bag's end.
  void SplitBegins(const FileId& id, const PString& name) override { take_back_.Begin(id, name); }
  void SplitEnds() override { take_back_.End(); }
  // The split is left for a later run: what it gave is taken back.
  void SplitLeft() override {
    TakeBackBrokenSplit();
    take_back_.End();
  }
  // An article of that split was written whole to `out`, the output bag
  // `out_name` + ".Bag" whose identity is `id`, from offset `before` to
  // `after`. Gives true when the room keeps `out` open for the flush (its
  // lock let go), false when it holds that file already and the caller
  // closes `out`. A full table is flushed first.
  bool BeforeAppend(FileHandle out, const FileId& id, const PString& out_name,
                    FileOffset length) override;
  bool KeepOutput(FileHandle out, const FileId& id, const PString& out_name, FileOffset before,
                  FileOffset after) override;
  // `out` was cut back after a failed write (`cut`): it is flushed with the
  // others before anything is erased or the run ends, and the room takes
  // `out`. When the cut-back failed, `out` stays open and locked until the
  // process ends, and the way out settles nothing.
  void KeepCutBack(FileHandle out, const FileId& id, const PString& out_name, bool cut) override;

  const SettleBounds& bounds() const { return bounds_; }
  int held() const { return static_cast<int>(held_.size()); }

 private:
  // A file split and erased (or let go) in this run; another name of it may
  // still come.
  struct SettledFile {
    // Of all the bytes split (from its start, or from where an ended run's
    // split of it began) up to `split`, for the digest of a split that goes
    // on from there.
    std::optional<BagDigest> digest;
    // Of an ended run's record: kept for a later run unless `resumed`.
    std::optional<RecordedInput> ended_run;
    FileIdentity id;
    FileOffset split = 0;
    bool resumed = false;
  };
  enum class Phase { kIdle, kSettling, kExiting };

  void Hold(HeldBag bag);
  void Resume(std::size_t index);
  void Release(const HeldBag& bag);
  bool Keep(FileHandle out, const FileId& id, const PString& out_name);
  void FlushInputDirectories();
  // After the output bags' flush, before the first of `bags` is erased:
  // marks the record's section done. False when the mark could not be made
  // durable: nothing is erased then, and the way out erases nothing.
  bool MarkDone(const std::vector<HeldBag>& bags, const HeldBag* also = nullptr);
  void TakeBackBrokenSplit();
  bool TakeBackCopy(const TakeBack::Copy& copy);
  // Whether a writer may have changed the bag since its split ended.
  bool Changed(const HeldBag& bag);
  // The digest of the bytes split from `bag`, where it covers them all from
  // where it began (the split's start, or where an ended run's split ended).
  static std::optional<BagDigest> SplitDigest(const HeldBag& bag);
  // What the record tells of `bag` under `name`.
  static RecordedInput Recorded(const HeldBag& bag, const PString& name, bool erase);
  // A bag whose split bytes are on stable storage and that still has a name
  // (its own or a hidden one): the record keeps it, so that a later run
  // splits only what it holds past them.
  void KeepForLater(const HeldBag& bag);

  SettleSystem& system_;
  OutputFlush& outputs_;
  SettleBounds bounds_;
  std::vector<HeldBag> held_;
  // Bags this settle is done with: closed once the directories whose names
  // it erased are flushed.
  std::vector<HeldBag> released_;
  TakeBack take_back_;
  std::vector<SettledFile> settled_;
  FileOffset held_bytes_ = 0;
  double held_since_ = 0;
  Phase phase_ = Phase::kIdle;
  bool cut_failed_ = false;
  bool mark_failed_ = false;
  SettleRecord* record_ = nullptr;
  // The held bag whose added articles are being split, or -1.
  long resuming_ = -1;
};
