#include "driver/held_bags.h"

#include <sys/resource.h>
#include <time.h>

#include <vector>

#include "console/console.h"
#include "driver/program_exit.h"
#include "filehandle/file_handle.h"
#include "splitter/output_flush.h"
#include "splitter/process_bag.h"
#include "splitter/split_state.h"

namespace {

// What a crash may make a rerun split a second time: the waiting bags. They
// are settled when they hold this many bytes, when there are this many of
// them, or when the first of them has waited this long by the end of a bag.
constexpr FileOffset kMostHeldBytes = FileOffset{64} << 20;
constexpr int kMostHeldBags = 1024;
constexpr double kMostHeldSeconds = 5.0;
// How long an erased bag waits for writers that still have it open.
constexpr int kMostWriterWaitMs = 1000;
constexpr int kWriterPollMs = 2;

struct HeldBag {
  FileHandle handle;
  FileId id;
  FileOffset split;  // bytes split so far: the bag's whole size when it was held
  // The name it was split under, then other names of the file that the
  // search reported (hard and symbolic links).
  std::vector<PString> names;
  bool erased = false;  // its names are gone: what it holds is read only here
};

// A file split and erased in this run; another name of it may still come.
struct SettledFile {
  FileId id;
  FileOffset split;
};

std::vector<HeldBag> Held;
std::vector<SettledFile> Settled;
FileOffset HeldBytes = 0;
double HeldSince = 0;
int MostHeldBags = kMostHeldBags;

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Splits what was added to a waiting bag since its split ended.
void SplitAddedArticles(HeldBag& bag) {
  InHandle = bag.handle;
  InFileId = bag.id;
  InFileName = bag.names.front();
  Consumed = bag.split;
  WriteText(PString("Processing: ") + InFileName);
  WriteLine();
  ContinueBag();
  bag.split = Consumed;
  InHandle = -1;
}

// Erases the bag's names while the file holds exactly what was split. Gives
// false when the file has grown (before or even after the erase): its new
// articles must be split and flushed before it can be let go.
bool EraseNames(HeldBag& bag) {
  FileOffset size = FileSize(bag.handle);
  if (size > bag.split) return false;
  if (size < bag.split) return true;  // cut by someone else: not what was split
  if (!bag.erased) {
    bag.erased =
        FileEraseHeld(bag.names.data(), static_cast<int>(bag.names.size()), bag.handle) > 0;
  }
  // A bag that keeps its name (read-only, or replaced by another file) keeps
  // its lock until it is let go, so that no other run splits it meanwhile.
  if (!bag.erased) return FileSize(bag.handle) <= bag.split;
  // No one can open the file by these names any more, but a writer that
  // opened it before may still add to it, also one that waits for the lock:
  // let it through, and read what it adds, until no one has the file open
  // for writing (or a writer keeps it open too long).
  FileUnlock(bag.handle);
  for (int waited_ms = 0;; waited_ms += kWriterPollMs) {
    bool writers = waited_ms < kMostWriterWaitMs && FileHasWriters(bag.handle);
    if (FileSize(bag.handle) > bag.split) return false;
    if (!writers) return true;
    struct timespec pause = {0, kWriterPollMs * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

void Release(const HeldBag& bag) {
  FileClose(bag.handle);
  Settled.push_back({bag.id, bag.split});
}

}  // namespace

void SetUpHeldBags() {
  // Every waiting bag and every output bag waiting for its flush holds a
  // descriptor: stay well inside the limit, raised as far as allowed.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    rlim_t want = limit.rlim_max < 8192 ? limit.rlim_max : 8192;
    if (limit.rlim_cur < want) {
      rlim_t old = limit.rlim_cur;
      limit.rlim_cur = want;
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = old;
    }
    long spare = static_cast<long>(limit.rlim_cur) - 32;
    if (spare < 8) spare = 8;
    MostHeldBags = static_cast<int>(spare / 4 < kMostHeldBags ? spare / 4 : kMostHeldBags);
    SetOutputBagLimit(static_cast<int>(spare / 2));
  }
  SetFinishHook(SettleBeforeExit);
}

bool SplitEarlier(const PString& name) {
  FileId id;
  if (!FileNameId(name, &id)) return false;
  HeldBag* held = nullptr;
  for (HeldBag& bag : Held) {
    if (bag.id == id) held = &bag;
  }
  const SettledFile* settled = nullptr;
  for (const SettledFile& file : Settled) {
    if (file.id == id) settled = &file;
  }
  if (held == nullptr && settled == nullptr) return false;

  WriteText(PString("Processing: ") + name);
  WriteLine();
  if (held != nullptr) {
    held->names.push_back(name);
  } else {
    // The file's articles are on stable storage already, and the file no
    // longer has the name it was split under. Articles added to it since are
    // split now; the name then waits like any other bag.
    FileId now;
    FileHandle handle = FileOpen(name, kOpenReadDenyAll, &now);
    if (handle != -1 && now == id) {
      InHandle = handle;
      InFileId = id;
      InFileName = name;
      Consumed = settled->split;
      ContinueBag();
      HoldBag();
      return true;
    }
    if (handle != -1) FileClose(handle);
  }
  WriteLine();
  return true;
}

void HoldBag() {
  if (Held.empty()) HeldSince = Now();
  Held.push_back({InHandle, InFileId, Consumed, {InFileName}});
  HeldBytes += Consumed;
  InHandle = -1;
  if (static_cast<int>(Held.size()) >= MostHeldBags || HeldBytes >= kMostHeldBytes ||
      Now() - HeldSince >= kMostHeldSeconds) {
    SettleHeldBags();
  }
}

void SettleHeldBags() {
  while (!Held.empty()) {
    for (HeldBag& bag : Held) {
      if (FileSize(bag.handle) > bag.split) SplitAddedArticles(bag);
    }
    FlushOutputBags();
    std::vector<HeldBag> grown;
    for (HeldBag& bag : Held) {
      if (EraseNames(bag)) {
        Release(bag);
      } else {
        grown.push_back(bag);
      }
    }
    Held.swap(grown);
  }
  HeldBytes = 0;
}

void SettleBeforeExit() {
  if (OutputFlushFailed()) return;
  FlushOutputBags();
  std::vector<HeldBag> grown;
  for (HeldBag& bag : Held) {
    // A bag that has grown can't be finished now: it stays for a rerun.
    if (!bag.erased && FileSize(bag.handle) != bag.split) continue;
    // One that grew after its erase holds the only copy of what was added.
    if (!EraseNames(bag)) grown.push_back(bag);
  }
  Held.swap(grown);
  SettleHeldBags();
}
