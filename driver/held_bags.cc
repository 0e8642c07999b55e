#include "driver/held_bags.h"

#include <sys/resource.h>
#include <time.h>

#include <vector>

#include "console/console.h"
#include "filehandle/file_handle.h"
#include "platform/program_exit.h"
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

struct HeldBag {
  FileHandle handle;
  FileId id;
  FileOffset split;  // bytes split so far: the bag's whole size when it was held
  PString name;
  std::vector<PString> links;  // other names of the file that the search reported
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
  InFileName = bag.name;
  Consumed = bag.split;
  WriteText(PString("Processing: ") + InFileName);
  WriteLine();
  ContinueBag();
  bag.split = Consumed;
  InHandle = -1;
}

// Erases the bag's names while the file holds exactly what was split. Gives
// false when the file has grown (before or even during the erase): its new
// articles must be split and flushed before it can be let go.
bool EraseNames(const HeldBag& bag) {
  FileOffset size = FileSize(bag.handle);
  if (size > bag.split) return false;
  if (size == bag.split) {
    FileEraseHeld(bag.name, bag.handle);
    for (const PString& link : bag.links) FileEraseHeld(link, bag.handle);
  }
  // A writer that had the file open may have added to it in the moment
  // between the test and the erase; what it added is still readable here.
  return FileSize(bag.handle) <= bag.split;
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
    held->links.push_back(name);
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
  Held.push_back({InHandle, InFileId, Consumed, InFileName, {}});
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
  for (const HeldBag& bag : Held) {
    // A bag that has grown can't be finished now: it stays for a rerun.
    if (FileSize(bag.handle) == bag.split) EraseNames(bag);
  }
}
