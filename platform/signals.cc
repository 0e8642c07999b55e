#include "platform/signals.h"

#include <signal.h>

#include <atomic>
#include <initializer_list>

#include "platform/clock.h"

namespace {

volatile sig_atomic_t PendingBreak = 0;  // a BreakKind
volatile sig_atomic_t SuspendRequested = 0;
volatile sig_atomic_t Continued = 0;
volatile sig_atomic_t Resized = 0;
CrashHook Crash = nullptr;

// Lease breaks, as the handlers note them. Each note is written by a handler
// and by the program between them: lock-free atomics.
std::atomic<bool> LeaseBroken[kLeaseNotes];
std::atomic<long> LeaseBrokenMs[kLeaseNotes];
std::atomic<bool> AnyLeaseBreak{false};
std::atomic<bool> LeaseSuspect{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<long>::is_always_lock_free);
bool LeaseHandlersInstalled = false;

// The clock in whole milliseconds; it only calls clock_gettime, which a
// handler may call.
long NowMs() { return static_cast<long>(MonotonicSeconds() * 1000.0); }

void NoteBreakOf(int fd) {
  if (fd >= 0 && fd < kLeaseNotes) {
    if (!LeaseBroken[fd].load()) LeaseBrokenMs[fd].store(NowMs());
    LeaseBroken[fd].store(true);
  } else {
    LeaseSuspect.store(true);
  }
  AnyLeaseBreak.store(true);
}

void OnBreak(int sig) {
  // A user break outranks a stop: it is the one that shows "^C".
  if (sig == SIGINT) {
    PendingBreak = static_cast<sig_atomic_t>(BreakKind::kUserBreak);
  } else if (PendingBreak == static_cast<sig_atomic_t>(BreakKind::kNone)) {
    PendingBreak = static_cast<sig_atomic_t>(BreakKind::kStop);
  }
}

void OnTstp(int /*sig*/) { SuspendRequested = 1; }

void OnCont(int /*sig*/) { Continued = 1; }

void OnWinch(int /*sig*/) { Resized = 1; }

void OnCrash(int sig) {
  if (Crash != nullptr) Crash();
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnLeaseBreak(int /*sig*/, siginfo_t* info, void* /*context*/) {
  NoteBreakOf(info != nullptr ? info->si_fd : -1);
}

void OnSigio(int /*sig*/) { NoteBreakOf(-1); }

// Calls interrupted by a handled signal are restarted where the system can
// (terminal mode changes, reads and writes); the waits look at the notes at
// least every slice.
void Handle(int sig, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

// A signal that the caller ignores (nohup, a script's background job) is
// meant to stay ignored.
bool IgnoredAtStart(int sig) {
  struct sigaction current = {};
  if (sigaction(sig, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

bool Take(volatile sig_atomic_t& note) {
  if (note == 0) return false;
  note = 0;
  return true;
}

}  // namespace

void InstallSignalHandling() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
    if (!IgnoredAtStart(sig)) Handle(sig, sig == SIGTSTP ? OnTstp : OnBreak);
  }
  Handle(SIGCONT, OnCont);
  Handle(SIGWINCH, OnWinch);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Handle(sig, OnCrash);
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, nullptr);
}

BreakKind TakeBreak() {
  BreakKind kind = static_cast<BreakKind>(PendingBreak);
  PendingBreak = static_cast<sig_atomic_t>(BreakKind::kNone);
  return kind;
}

bool BreakNoted() { return PendingBreak != static_cast<sig_atomic_t>(BreakKind::kNone); }

bool TakeSuspendRequest() { return Take(SuspendRequested); }

bool JobControlNoted() { return SuspendRequested != 0 || Continued != 0 || Resized != 0; }

bool TakeContinued() { return Take(Continued); }

bool TakeResized() { return Take(Resized); }

void SuspendProcess() {
  // SIGTSTP stays blocked while its handler is swapped for the default
  // action, so that a Ctrl-Z in between is noted rather than lost, and the
  // handler is back before the next one can be taken.
  sigset_t tstp, before;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_BLOCK, &tstp, &before);
  struct sigaction stop = {}, mine = {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &mine);
  raise(SIGTSTP);
  sigset_t open = before;
  sigdelset(&open, SIGTSTP);
  sigprocmask(SIG_SETMASK, &open, nullptr);  // the process stops here
  sigprocmask(SIG_BLOCK, &tstp, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  Continued = 1;
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void SetCrashHook(CrashHook hook) { Crash = hook; }

int LeaseBreakSignal() { return SIGRTMIN; }

void InstallLeaseBreakHandling() {
  if (LeaseHandlersInstalled) return;
  LeaseHandlersInstalled = true;
  // The descriptor comes with the real-time signal only through SA_SIGINFO.
  struct sigaction sa = {};
  sa.sa_sigaction = OnLeaseBreak;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(LeaseBreakSignal(), &sa, nullptr);
  Handle(SIGIO, OnSigio);
}

bool LeaseBreakNoted(int fd) { return fd >= 0 && fd < kLeaseNotes && LeaseBroken[fd].load(); }

long LeaseBrokenAtMs(int fd) { return fd >= 0 && fd < kLeaseNotes ? LeaseBrokenMs[fd].load() : 0; }

void NoteLeaseBreak(int fd) {
  if (fd < 0 || fd >= kLeaseNotes) return;
  LeaseBrokenMs[fd].store(NowMs());
  LeaseBroken[fd].store(true);
}

void ClearLeaseBreak(int fd) {
  if (fd >= 0 && fd < kLeaseNotes) LeaseBroken[fd].store(false);
}

bool LeaseBreaksSuspect() { return LeaseSuspect.load(); }

bool TakeAnyLeaseBreak() { return AnyLeaseBreak.exchange(false); }
