#include "platform/program_exit.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

ExitHook Hook = nullptr;
FinishHook Finish = nullptr;
SuspendHook Suspender = nullptr;
volatile sig_atomic_t PendingBreak = 0;  // a BreakKind
volatile sig_atomic_t StopsHeld = 0;
volatile sig_atomic_t StopPending = 0;
volatile sig_atomic_t Continued = 0;
volatile sig_atomic_t Resized = 0;

void OnBreak(int sig) {
  // A user break outranks a stop: it is the one that shows "^C".
  if (sig == SIGINT) {
    PendingBreak = static_cast<sig_atomic_t>(BreakKind::kUserBreak);
  } else if (PendingBreak == static_cast<sig_atomic_t>(BreakKind::kNone)) {
    PendingBreak = static_cast<sig_atomic_t>(BreakKind::kStop);
  }
}

void OnTstp(int sig);

void Handle(int sig, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

// Hands the terminal back and stops the process the way SIGTSTP's default
// action would; returns once it has been continued. Async-signal-safe.
void Suspend() {
  int saved_errno = errno;
  if (Suspender != nullptr) Suspender();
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
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  Continued = 1;
  errno = saved_errno;
}

void OnTstp(int /*sig*/) {
  if (StopsHeld != 0) {
    StopPending = 1;
    return;
  }
  StopPending = 0;
  Suspend();
}

void OnCont(int /*sig*/) { Continued = 1; }

void OnWinch(int /*sig*/) { Resized = 1; }

void OnCrash(int sig) {
  if (Hook != nullptr) Hook(128 + sig);
  signal(sig, SIG_DFL);
  raise(sig);
}

// A signal that the caller ignores (nohup, a script's background job) is
// meant to stay ignored.
bool IgnoredAtStart(int sig) {
  struct sigaction current = {};
  if (sigaction(sig, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void SetExitHook(ExitHook hook) { Hook = hook; }

void SetFinishHook(FinishHook hook) { Finish = hook; }

void ProgramExit(int code) {
  // The hook runs once: whatever ends the program from inside it ends it at
  // once.
  if (FinishHook finish = Finish) {
    Finish = nullptr;
    finish();
  }
  HoldStops();
  if (Hook != nullptr) Hook(code);
  _exit(code);
}

void InstallBreakHandling() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    if (!IgnoredAtStart(sig)) Handle(sig, OnBreak);
  }
  if (!IgnoredAtStart(SIGTSTP)) Handle(SIGTSTP, OnTstp);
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

void SetSuspendHook(SuspendHook hook) { Suspender = hook; }

void HoldStops() { StopsHeld = 1; }

bool ReleaseStops() {
  StopsHeld = 0;
  if (StopPending == 0) return false;
  // A stop came while held. With SIGTSTP blocked a new one cannot slip in
  // between the look and the stop and stop the process twice.
  sigset_t tstp, before;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_BLOCK, &tstp, &before);
  bool pending = StopPending != 0;
  StopPending = 0;
  if (pending) Suspend();
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return pending;
}

bool TakeContinued() {
  if (Continued == 0) return false;
  Continued = 0;
  return true;
}

bool TakeResized() {
  if (Resized == 0) return false;
  Resized = 0;
  return true;
}
