#include "filehandle/file_lease.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Descriptors below this can hold a lease, each with a break flag of its
// own; the program keeps its descriptor limit at or below it. A break told
// by SIGIO (the system's fallback when it can't queue the real-time signal)
// makes every lease suspect: then the lease itself is asked.
constexpr int kFlaggedFds = 8192;

volatile sig_atomic_t BrokenFd[kFlaggedFds];
bool Held[kFlaggedFds];  // a lease was taken on it and not let go
volatile sig_atomic_t AnyBreak = 0;
volatile sig_atomic_t Suspect = 0;
bool Installed = false;

int LeaseSignal() { return SIGRTMIN; }

void OnLeaseBreak(int /*sig*/, siginfo_t* info, void* /*context*/) {
  int fd = info != nullptr ? info->si_fd : -1;
  if (fd >= 0 && fd < kFlaggedFds) {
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
  if (FileLeaseBroken(handle)) {
    FileLetGoLease(handle);
    return LeaseTake::kWriters;
  }
  if (Held[handle]) return LeaseTake::kTaken;
  // The break must come as the handled signal, never as SIGIO's default.
  if (fcntl(handle, F_SETSIG, LeaseSignal()) != 0) return LeaseTake::kRefused;
  BrokenFd[handle] = 0;
  if (fcntl(handle, F_SETLEASE, F_RDLCK) == 0) {
    Held[handle] = true;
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
  if (handle < 0 || handle >= kFlaggedFds || !Held[handle]) return false;
  if (BrokenFd[handle] != 0) return true;
  // A lease whose break is pending reads as F_UNLCK; so does one that the
  // system took away after the lease-break time.
  return Suspect != 0 && fcntl(handle, F_GETLEASE) != F_RDLCK;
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
    long left = most_ms - MsSince(start);
    if (take != LeaseTake::kWriters || left <= 0) break;
    if (watch >= 0) {
      struct pollfd p = {watch, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) > 0) {
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
      }
    } else {
      // Without inotify: look again every 2 ms.
      struct timespec pause = {0, 2000000L};
      nanosleep(&pause, nullptr);
    }
  }
  if (watch >= 0) close(watch);
  return take;
}
