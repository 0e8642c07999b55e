#include "platform/program_exit.h"

#include <signal.h>
#include <unistd.h>
#include <initializer_list>

namespace {

ExitHook Hook = nullptr;
FinishHook Finish = nullptr;
volatile sig_atomic_t PendingBreak = 0;  // a BreakKind

void OnBreak(int sig) {
  // A user break outranks a stop: it is the one that shows "^C".
  if (sig == SIGINT) {
    PendingBreak = static_cast<sig_atomic_t>(BreakKind::kUserBreak);
  } else if (PendingBreak == static_cast<sig_atomic_t>(BreakKind::kNone)) {
    PendingBreak = static_cast<sig_atomic_t>(BreakKind::kStop);
  }
}

void OnCrash(int sig) {
  if (Hook != nullptr) Hook(128 + sig);
  signal(sig, SIG_DFL);
  raise(sig);
}

void Handle(int sig, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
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
  if (Hook != nullptr) Hook(code);
  _exit(code);
}

void InstallBreakHandling() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) Handle(sig, OnBreak);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Handle(sig, OnCrash);
  signal(SIGXFSZ, SIG_IGN);
}

BreakKind TakeBreak() {
  BreakKind kind = static_cast<BreakKind>(PendingBreak);
  PendingBreak = static_cast<sig_atomic_t>(BreakKind::kNone);
  return kind;
}
