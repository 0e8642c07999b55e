#include "driver/held_bags.h"

#include <sys/resource.h>
#include <time.h>

#include <vector>

#include "console/console.h"
#include "filehandle/file_erase.h"
#include "filehandle/file_handle.h"
#include "filehandle/file_identity.h"
#include "filehandle/file_lease.h"
#include "platform/program_exit.h"
#include "splitter/bag_writers.h"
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
// Without a lease: a bag whose data changed less than this long ago may be
// in the middle of an append.
constexpr double kQuietSeconds = 2.0;

struct HeldBag {
  FileHandle handle;
  FileIdentity id;
  FileOffset split;  // bytes split so far: the bag's whole size when it was held
  BagDigest digest;  // of those bytes
  bool leased;       // a lease tells of its writers; else `facts` do
  FileFacts facts;   // at the end of its split
  // The name it was split under, then other names of the file that the
  // search reported (hard and symbolic links).
  std::vector<PString> names;
  bool erased = false;  // its names are gone: what it holds is read only here
};

// A file split and erased in this run; another name of it may still come.
struct SettledFile {
  FileIdentity id;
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

// Makes a waiting bag the bag in hand again.
void Resume(const HeldBag& bag) {
  InHandle = bag.handle;
  InFileId = bag.id.id;
  InIdentity = bag.id;
  InFileName = bag.names.front();
  Consumed = bag.split;
  InDigest = bag.digest;
  LastArticle.head_length = 0;
  InLeased = bag.leased;
  InFacts = bag.facts;
}

// Notes where the bag in hand stands, once its split has ended.
void Keep(HeldBag& bag) {
  bag.split = Consumed;
  bag.digest = InDigest;
  bag.leased = InLeased;
  FileIdentity id;
  FileIdentityOf(bag.handle, &id, &bag.facts);
  InHandle = -1;
}

// True when a waiting bag may hold other bytes than it did at the end of its
// split: a writer opened it, or (without a lease) its facts moved.
bool Changed(const HeldBag& bag) {
  if (bag.leased) return FileLeaseBroken(bag.handle);
  FileIdentity id;
  FileFacts now;
  return !FileIdentityOf(bag.handle, &id, &now) || !(now == bag.facts);
}

// Splits what was added to a waiting bag since its split ended, or the whole
// of a new bag under its name. False when a writer went on too long: the bag
// is left for a later run.
bool SplitAddedArticles(HeldBag& bag) {
  Resume(bag);
  WriteText(PString("Processing: ") + InFileName);
  WriteLine();
  bool done = ContinueBag();
  Keep(bag);
  return done;
}

// Without a lease: waits until the bag's data has not changed for a while,
// within the writer bound. False when it goes on changing.
bool QuietWithoutLease(const HeldBag& bag) {
  for (int waited_ms = 0; FileChangedWithin(bag.facts, kQuietSeconds); waited_ms += 100) {
    if (waited_ms >= kMostWriterWaitMs || Changed(bag)) return false;
    struct timespec pause = {0, 100000000L};
    nanosleep(&pause, nullptr);
  }
  return !Changed(bag);
}

enum class Erase { kDone, kChanged, kLeft };

// Erases the bag's names while no one writes to it and it holds exactly
// what was split: the lease is held across the erase, so that no writer can
// have the file open then. A writer whose open comes in that instant waits
// for the lease and then holds the erased file: it is waited for, and what
// it adds is split too.
Erase EraseNames(HeldBag& bag) {
  FileOffset size = FileSize(bag.handle);
  if (size > bag.split || Changed(bag)) return Erase::kChanged;
  if (size < bag.split) return Erase::kDone;  // cut by someone else: not what was split
  if (!bag.erased) {
    // With its lease unbroken since the split ended, no one has written to
    // it, and no one can while it is held.
    if (!bag.leased && !QuietWithoutLease(bag)) return Erase::kChanged;
    EraseCount erase = FileEraseNames(bag.names.data(), static_cast<int>(bag.names.size()),
                                      bag.handle, bag.id, bag.split);
    bag.erased = erase.erased > 0;
  }
  // A bag that keeps its name (read-only, or replaced by another file) keeps
  // its lock until it is let go, so that no other run splits it meanwhile.
  if (!bag.erased) return FileSize(bag.handle) <= bag.split ? Erase::kDone : Erase::kChanged;
  // No one can open the file by these names any more, but a writer that
  // opened it before may still add to it: one whose open came during the
  // erase (it waited for the lease), or one that waits for the lock. Let it
  // through, and read what it adds, until no one has the file open for
  // writing (or a writer keeps it open too long).
  FileUnlock(bag.handle);
  if (!bag.leased || FileLeaseBroken(bag.handle)) FileAwaitLease(bag.handle, kMostWriterWaitMs);
  return FileSize(bag.handle) > bag.split ? Erase::kChanged : Erase::kDone;
}

void Release(const HeldBag& bag) {
  FileLetGoLease(bag.handle);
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
  // A waiting bag is open, so its device and inode tell it; a file settled
  // and closed may have given its inode to a new file, and the generation
  // (which takes an open) is looked at only when the rest agrees.
  FileIdentity id;
  if (!FileNameIdentity(name, &id, false)) return false;
  HeldBag* held = nullptr;
  for (HeldBag& bag : Held) {
    if (SameFile(bag.id, id)) held = &bag;
  }
  const SettledFile* settled = nullptr;
  for (const SettledFile& file : Settled) {
    if (settled == nullptr && SameFile(file.id, id) && FileNameIdentity(name, &id)) {
      if (SameFile(file.id, id)) settled = &file;
    }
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
    FileIdentity opened;
    if (handle != -1 && FileIdentityOf(handle, &opened) && SameFile(opened, id)) {
      InHandle = handle;
      InFileId = now;
      InIdentity = opened;
      InFileName = name;
      if (!WatchOpenedBag()) {
        FileClose(handle);
        InHandle = -1;
        return true;
      }
      // The bytes split earlier are not known any more: the digest covers
      // only what is split from here on, and nothing is compared.
      Consumed = settled->split;
      if (ContinueBag()) {
        HoldBag();
      } else {
        FileLetGoLease(handle);
        FileClose(handle);
        InHandle = -1;
      }
      return true;
    }
    if (handle != -1) FileClose(handle);
  }
  WriteLine();
  return true;
}

void HoldBag() {
  if (Held.empty()) HeldSince = Now();
  Held.push_back({InHandle, InIdentity, Consumed, InDigest, InLeased, {}, {InFileName}});
  Keep(Held.back());
  HeldBytes += Consumed;
  if (static_cast<int>(Held.size()) >= MostHeldBags || HeldBytes >= kMostHeldBytes ||
      Now() - HeldSince >= kMostHeldSeconds) {
    SettleHeldBags();
  }
}

void SettleHeldBags() {
  while (!Held.empty()) {
    std::vector<HeldBag> waiting;
    for (HeldBag& bag : Held) {
      if ((Changed(bag) || FileSize(bag.handle) > bag.split) && !SplitAddedArticles(bag)) {
        // Left for a later run, unerased.
        FileClose(bag.handle);
        continue;
      }
      waiting.push_back(bag);
    }
    Held.swap(waiting);
    FlushOutputBags();
    std::vector<HeldBag> grown;
    for (HeldBag& bag : Held) {
      // Writers whose open broke a lease during the flush go on now.
      if (TakeLeaseBreaks()) LetGoBrokenLeases();
      Erase erase = EraseNames(bag);
      if (erase == Erase::kDone) {
        Release(bag);
      } else if (erase == Erase::kLeft) {
        FileClose(bag.handle);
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
    if (!bag.erased && (FileSize(bag.handle) != bag.split || Changed(bag))) continue;
    // One that grew after its erase holds the only copy of what was added.
    if (EraseNames(bag) == Erase::kChanged) grown.push_back(bag);
  }
  Held.swap(grown);
  SettleHeldBags();
}
