#include "filehandle/file_lease.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "filehandle/shared_fs.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/wait.h"

namespace {

// Descriptors below this can hold a lease, each with a break noted of its
// own (platform/signals.h). A break told by SIGIO (the system's fallback when
// it can't queue the real-time signal) makes every lease suspect: then the
// lease itself is asked.
constexpr int kFlaggedFds = kLeaseNotes;

bool Held[kFlaggedFds];       // a lease was taken on it and not let go
bool WasBroken[kFlaggedFds];  // broken and let go since it was taken
int MostHeld = -1;            // the highest descriptor that has held one
bool KeepBroken = false;      // LetGoBrokenLeases lets go of nothing

// A broken lease kept longer than this may have been taken away by the
// system (its lease-break time is 45 s by default): it no longer tells that
// no one has written.
constexpr long kMostKeptMs = 20000;

// How often a wait for writers looks at whether one waits for this
// process's lock.
constexpr int kLockLookMs = 20;

// A break of the lease held on `fd` that no one has let go of yet.
bool BreakPending(int fd) {
  if (LeaseBreakNoted(fd)) return true;
  // A lease whose break is pending reads as F_UNLCK; so does one that the
  // system took away after the lease-break time.
  if (!LeaseBreaksSuspect() || fcntl(fd, F_GETLEASE) == F_RDLCK) return false;
  NoteLeaseBreak(fd);
  return true;
}

long NowMs() { return static_cast<long>(MonotonicSeconds() * 1000.0); }

}  // namespace

LeaseTake FileTakeLease(FileHandle handle) {
  if (handle < 0 || handle >= kFlaggedFds) return LeaseTake::kRefused;
  // The handlers only note: no break ever ends the process or runs code
  // that a signal may not run.
  InstallLeaseBreakHandling();
  // A writer whose open broke the lease waits for the let-go; a new lease
  // taken now would keep it waiting (the system grants it, as the writer's
  // open is not complete yet). Let go, and let the writer in first.
  if (Held[handle] && BreakPending(handle)) {
    FileLetGoLease(handle);
    WasBroken[handle] = false;
    return LeaseTake::kWriters;
  }
  WasBroken[handle] = false;
  if (Held[handle]) return LeaseTake::kTaken;
  // Where a lease does not see every writer, there is none.
  if (FileOnSharedFs(handle)) return LeaseTake::kRefused;
  // The break must come as the handled signal, never as SIGIO's default.
  if (fcntl(handle, F_SETSIG, LeaseBreakSignal()) != 0) return LeaseTake::kRefused;
  ClearLeaseBreak(handle);
  if (fcntl(handle, F_SETLEASE, F_RDLCK) == 0) {
    Held[handle] = true;
    if (handle > MostHeld) MostHeld = handle;
    return LeaseTake::kTaken;
  }
  return errno == EAGAIN ? LeaseTake::kWriters : LeaseTake::kRefused;
}

void FileLetGoLease(FileHandle handle) {
  if (handle < 0 || handle >= kFlaggedFds || !Held[handle]) return;
  fcntl(handle, F_SETLEASE, F_UNLCK);
  Held[handle] = false;
  ClearLeaseBreak(handle);
}

bool FileLetGoLeaseTellingBreak(FileHandle handle) {
  if (handle < 0 || handle >= kFlaggedFds || !Held[handle]) return false;
  const bool suspect = LeaseBreaksSuspect();
  bool broken = BreakPending(handle);
  fcntl(handle, F_SETLEASE, F_UNLCK);
  // A signal sent before the let-go is handled on the way back from it. A
  // SIGIO that came meanwhile tells no descriptor: it may be this one's.
  broken = broken || LeaseBreakNoted(handle) || (!suspect && LeaseBreaksSuspect());
  Held[handle] = false;
  ClearLeaseBreak(handle);
  return broken;
}

bool FileLeaseBroken(FileHandle handle) {
  if (handle < 0 || handle >= kFlaggedFds) return false;
  return WasBroken[handle] || (Held[handle] && BreakPending(handle));
}

void FileKeepBrokenLeases(bool keep) {
  KeepBroken = keep;
  if (!keep) LetGoBrokenLeases();
}

bool FileLeaseIntact(FileHandle handle) {
  return handle >= 0 && handle < kFlaggedFds && Held[handle] && !BreakPending(handle);
}

bool FileLeaseKept(FileHandle handle) {
  if (handle < 0 || handle >= kFlaggedFds || !Held[handle]) return false;
  return !BreakPending(handle) || NowMs() - LeaseBrokenAtMs(handle) < kMostKeptMs;
}

void LetGoBrokenLeases() {
  if (KeepBroken) return;
  for (int fd = 0; fd <= MostHeld; ++fd) {
    if (Held[fd] && BreakPending(fd)) {
      FileLetGoLease(fd);
      WasBroken[fd] = true;
    }
  }
}

bool TakeLeaseBreaks() { return TakeAnyLeaseBreak(); }

LeaseTake FileAwaitLease(FileHandle handle, int most_ms) {
  LeaseTake take = FileTakeLease(handle);
  if (take != LeaseTake::kWriters || most_ms <= 0) return take;
  // Each close of the file for writing wakes the wait. The watch goes on
  // before the next try, so that a close between the two is not missed. A
  // file with no name left is watched through its descriptor.
  FileHandle watch = FileWatchCloses(handle);
  // A writer that opened the file may be about to wait for the lock: the
  // locks are looked at again soon.
  WaitFor(
      [&] {
        if (watch >= 0) FileAwaitWrites(watch, 0);  // drains it
        take = FileTakeLease(handle);
        if (take == LeaseTake::kWriters && FileLockWaitedFor(handle))
          take = LeaseTake::kWaitForLock;
        return take != LeaseTake::kWriters;
      },
      watch, most_ms, kLockLookMs);
  if (watch >= 0) close(watch);
  return take;
}

bool FileLockWaitedFor(FileHandle handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return false;
  char file[64];
  snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
           static_cast<unsigned long long>(st.st_ino));
  FILE* locks = fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  // "<n>: FLOCK  ADVISORY  WRITE <pid> <file> 0 EOF" for a lock held, and
  // "<n>: -> FLOCK ..." for each process that waits for lock <n>.
  const long me = static_cast<long>(getpid());
  long mine = -1;
  bool waited = false;
  char line[256];
  while (!waited && fgets(line, sizeof line, locks) != nullptr) {
    long n = 0, pid = 0;
    char kind[16], what[64];
    int used = 0;
    if (sscanf(line, "%ld: %n", &n, &used) != 1) continue;
    const char* rest = line + used;
    bool waiting = strncmp(rest, "-> ", 3) == 0;
    if (waiting) rest += 3;
    if (sscanf(rest, "%15s %*s %*s %ld %63s", kind, &pid, what) != 3 ||
        strcmp(kind, "FLOCK") != 0 || strcmp(what, file) != 0) {
      continue;
    }
    if (!waiting && pid == me) mine = n;
    waited = waiting && n == mine;
  }
  fclose(locks);
  return waited;
}
