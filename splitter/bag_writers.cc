#include "splitter/bag_writers.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "filehandle/file_lease.h"
#include "platform/clock.h"
#include "platform/run_log.h"
#include "platform/wait.h"
#include "splitter/split_state.h"

namespace {

// A writer that has the bag open when the run reaches it is given this long
// to close it (a feeder's append of a batch takes milliseconds).
constexpr int kOpenWriterWaitMs = 200;
// Ends the row of dots with a line of its own.
void ShowLine(const char* text) {
  WriteLine();
  WriteText(PString(text));
  WriteLine();
}

// Without a lease: the bag's facts now, and whether they moved since the
// last look.
bool FactsMoved(FileFacts* now) {
  FileIdentity id;
  if (!FileIdentityOf(InHandle, &id, now)) return true;
  bool moved = !(*now == InWatch.facts);
  InWatch.facts = *now;
  return moved;
}

// Without a lease: waits until the bag's data has not changed for
// kQuietSeconds, within the writer bound.
bool AwaitQuietFacts() { return AwaitFileQuiet(InHandle, &InWatch.facts, kMostWriterWaitMs); }

// Waits until no other program has the bag open for writing, within the
// writer bound; the lease is held again then.
bool AwaitQuiet() {
  if (InWatch.leased) {
    LeaseTake take = FileAwaitLease(InHandle, kMostWriterWaitMs);
    if (take == LeaseTake::kTaken) return true;
    if (take == LeaseTake::kWriters) return false;
    // A writer that takes the lock waits for this run's, and so keeps the
    // bag open without writing until the run lets go of it after the erase;
    // or the system no longer grants a lease. The facts tell from here on.
    InWatch.leased = false;
    FileFacts now;
    FactsMoved(&now);
  }
  return AwaitQuietFacts();
}

// The file under the bag's name holds other bytes than were split: a new bag
// under the old name. What the old one held and was not yet copied is gone;
// the new one is split from its start.
void SplitAgainFromStart() {
  ShowLine("Rewritten meanwhile: split again from its start");
  Consumed = 0;
  DigestStart(&InWatch.digest, 0);
  LastArticle.head_length = 0;
  FileSeek(InHandle, kSeekFromStart, 0);
}

bool LeaveStillWritten() {
  FileLetGoLease(InHandle);
  LogBagLeft(InFileName, "still being written");
  ShowLine("Left for a later run: still being written");
  return false;
}

// After the writer is gone: goes on where the split was, or from the start.
bool AfterWriter() {
  if (!AwaitQuiet()) return LeaveStillWritten();
  if (!BagHoldsSplit()) SplitAgainFromStart();
  return true;
}

// The article shorter than its count that the split looks at: where it
// starts in which bag, and when it was first found short.
struct ShortArticle {
  FileId bag;
  FileOffset at = -1;
  double since = 0;
};
ShortArticle Short;

// Whether the bag's count of its last article may be wrong: no one changed
// the bag for kStaleCountSeconds.
bool CountStale() {
  FileIdentity id;
  FileFacts now;
  return FileIdentityOf(InHandle, &id, &now) && FileStale(now);
}

// The article in hand is shorter than its count says: waits for the bag to
// grow or its lease to break, for kCountedRestLookMs at most, so that the
// article is read again then. False once the writer bound, counted from the
// first look at the short article, has passed, or when a break ends the
// wait.
bool AwaitCountedRest() {
  const double now = MonotonicSeconds();
  if (!(Short.bag == InFileId) || Short.at != Consumed) Short = {InFileId, Consumed, now};
  const int left = kMostWriterWaitMs - static_cast<int>((now - Short.since) * 1000);
  if (left <= 0) return false;
  const FileOffset size = FileSize(InHandle);
  FileHandle watch = FileWatchWrites(InHandle);
  WaitEnd end = WaitFor(
      [&] {
        if (watch >= 0) FileAwaitWrites(watch, 0);  // drains it
        if (TakeLeaseBreaks()) LetGoBrokenLeases();
        return FileSize(InHandle) != size || (InWatch.leased && FileLeaseBroken(InHandle));
      },
      watch, std::min(left, kCountedRestLookMs));
  if (watch >= 0) FileClose(watch);
  // A break leaves the bag, as any wait for its writers that it ends does.
  return end != WaitEnd::kBreak;
}

}  // namespace

bool WatchBag(FileHandle handle, FileOffset offset, BagWatch* watch) {
  FileIdentityOf(handle, &watch->identity, &watch->facts);
  DigestStart(&watch->digest, offset);
  LeaseTake take = FileAwaitLease(handle, kOpenWriterWaitMs);
  // A writer that waits for this run's lock can't write meanwhile: the bag
  // is split, its facts telling of any other writer.
  watch->leased = take == LeaseTake::kTaken;
  if (take != LeaseTake::kWriters) return true;
  LogBagLeft(InFileName, "another program has it open for writing");
  WriteText(PString("Left for a later run: another program has it open for writing"));
  WriteLine();
  return false;
}

bool BagChanged(FileHandle handle, const BagWatch& watch) {
  // A lease still held, even with a writer's open waiting for it, tells
  // that no one has written.
  if (watch.leased) return !FileLeaseKept(handle);
  FileIdentity id;
  FileFacts now;
  return !FileIdentityOf(handle, &id, &now) || !(now == watch.facts);
}

void NoteBagFacts(FileHandle handle, BagWatch* watch) {
  // A lease tells of writers by itself; the facts are looked at only where
  // there is none.
  if (watch->leased) return;
  FileIdentity id;
  FileIdentityOf(handle, &id, &watch->facts);
}

bool WatchWriters() {
  if (TakeLeaseBreaks()) LetGoBrokenLeases();
  // A lease that is not held (let go for a writer, by this bag's or by the
  // writer wait's look) is taken again first, the writer waited for.
  FileFacts now;
  bool changed = InWatch.leased ? !FileLeaseIntact(InHandle) : FactsMoved(&now);
  return !changed || AfterWriter();
}

bool BagEndIsSure() {
  if (CountedEnd >= 0 && CountedEnd == Consumed + MessageLength) return true;
  // Shorter than its count: its writer may be half-way through it.
  if (CountPastEnd && !CountStale()) return false;
  if (InWatch.leased) {
    if (TakeLeaseBreaks()) LetGoBrokenLeases();
    return FileLeaseIntact(InHandle);
  }
  FileFacts now;
  return !FactsMoved(&now) && FileQuiet(now);
}

bool AwaitBagWriters() {
  if (TakeLeaseBreaks()) LetGoBrokenLeases();
  if (CountPastEnd && !AwaitCountedRest()) return LeaveStillWritten();
  return AfterWriter();
}

void NoteSplit(const std::uint8_t* bytes, std::uint16_t count, bool first) {
  DigestAdd(&InWatch.digest, bytes, count);
  ArticleLook& look = LastArticle;
  if (first) {
    look.head_at = Consumed;
    look.head_length = count < kLookSize ? count : kLookSize;
    std::memcpy(look.head, bytes, look.head_length);
    look.tail_length = 0;
  }
  if (count >= kLookSize) {
    std::memcpy(look.tail, bytes + count - kLookSize, kLookSize);
    look.tail_length = kLookSize;
    return;
  }
  std::uint16_t keep = look.tail_length + count <= kLookSize ? look.tail_length : kLookSize - count;
  std::memmove(look.tail, look.tail + look.tail_length - keep, keep);
  std::memcpy(look.tail + keep, bytes, count);
  look.tail_length = static_cast<std::uint16_t>(keep + count);
}

bool BagHoldsSplit() {
  if (Consumed == 0) return true;
  if (FileSize(InHandle) < Consumed) return false;
  const ArticleLook& look = LastArticle;
  if (look.head_length == 0) return FileHoldsDigested(InHandle, InWatch.digest);
  return FileHoldsBytes(InHandle, look.head_at, look.head, look.head_length) &&
         FileHoldsBytes(InHandle, Consumed - look.tail_length, look.tail, look.tail_length);
}
