#include "filehandle/file_lease.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "filehandle/shared_fs.h"

namespace {

// Descriptors below this can hold a lease, each with a break flag of its
// own; the program keeps its descriptor limit at or below it. A break told
// by SIGIO (the system's fallback when it can't queue the real-time signal)
// makes every lease suspect: then the lease itself is asked.
constexpr int kFlaggedFds = 8192;

volatile sig_atomic_t BrokenFd[kFlaggedFds];
// When the break came (CLOCK_MONOTONIC seconds), for a lease kept through it.
volatile long BrokenAt[kFlaggedFds];
bool Held[kFlaggedFds];       // a lease was taken on it and not let go
bool WasBroken[kFlaggedFds];  // broken and let go since it was taken
int MostHeld = -1;            // the highest descriptor that has held one
bool KeepBroken = false;      // LetGoBrokenLeases lets go of nothing

// A broken lease kept longer than this may have been taken away by the
// system (its lease-break time is 45 s by default): it no longer tells that
// no one has written.
constexpr long kMostKeptSeconds = 20;

long SecondsNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec);
}
volatile sig_atomic_t AnyBreak = 0;
volatile sig_atomic_t Suspect = 0;
bool Installed = false;

// How often a wait for writers looks at whether one waits for this
// process's lock.
constexpr int kLockLookMs = 20;

int LeaseSignal() { return SIGRTMIN; }

void OnLeaseBreak(int /*sig*/, siginfo_t* info, void* /*context*/) {
  int fd = info != nullptr ? info->si_fd : -1;
  if (fd >= 0 && fd < kFlaggedFds) {
    if (BrokenFd[fd] == 0) BrokenAt[fd] = SecondsNow();
    BrokenFd[fd] = 1;
  } else {
    Suspect = 1;
  }
  AnyBreak = 1;
}

void OnSigio(int /*sig*/) {
  Suspect = 1;
  AnyBreak = 1;
}

// The handlers only note: no break ever ends the process or runs code that
// a signal may not run.
void Install() {
  if (Installed) return;
  Installed = true;
  struct sigaction sa = {};
  sa.sa_sigaction = OnLeaseBreak;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(LeaseSignal(), &sa, nullptr);
  struct sigaction io = {};
  io.sa_handler = OnSigio;
  sigemptyset(&io.sa_mask);
  io.sa_flags = SA_RESTART;
  sigaction(SIGIO, &io, nullptr);
}

// A break of the lease held on `fd` that no one has let go of yet.
bool BreakPending(int fd) {
  if (BrokenFd[fd] != 0) return true;
  // A lease whose break is pending reads as F_UNLCK; so does one that the
  // system took away after the lease-break time.
  if (Suspect == 0 || fcntl(fd, F_GETLEASE) == F_RDLCK) return false;
  BrokenAt[fd] = SecondsNow();
  BrokenFd[fd] = 1;
  return true;
}

long MsSince(const struct timespec& start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

}  // namespace

LeaseTake FileTakeLease(FileHandle handle) {
  if (handle < 0 || handle >= kFlaggedFds) return LeaseTake::kRefused;
  Install();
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
  if (fcntl(handle, F_SETSIG, LeaseSignal()) != 0) return LeaseTake::kRefused;
  BrokenFd[handle] = 0;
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
  BrokenFd[handle] = 0;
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
  return !BreakPending(handle) || SecondsNow() - BrokenAt[handle] < kMostKeptSeconds;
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

bool TakeLeaseBreaks() {
  if (AnyBreak == 0) return false;
  AnyBreak = 0;
  return true;
}

LeaseTake FileAwaitLease(FileHandle handle, int most_ms) {
  LeaseTake take = FileTakeLease(handle);
  if (take != LeaseTake::kWriters || most_ms <= 0) return take;
  // Each close of the file for writing wakes the wait. The watch goes on
  // before the next try, so that a close between the two is not missed. A
  // file with no name left is watched through its descriptor.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch >= 0) {
    char path[40];
    snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
    if (inotify_add_watch(watch, path, IN_CLOSE_WRITE) < 0) {
      close(watch);
      watch = -1;
    }
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    take = FileTakeLease(handle);
    if (take == LeaseTake::kWriters && FileLockWaitedFor(handle)) take = LeaseTake::kWaitForLock;
    long left = most_ms - MsSince(start);
    if (take != LeaseTake::kWriters || left <= 0) break;
    // A writer that opened the file may be about to wait for the lock: the
    // locks are looked at again soon.
    int step = static_cast<int>(left < kLockLookMs ? left : kLockLookMs);
    if (watch >= 0) {
      struct pollfd p = {watch, POLLIN, 0};
      if (poll(&p, 1, step) > 0) {
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
      }
    } else {
      struct timespec pause = {0, step * 1000000L};
      nanosleep(&pause, nullptr);
    }
  }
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
