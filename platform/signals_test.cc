#include "platform/signals.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>

#include <gtest/gtest.h>

#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"

namespace {

struct ChildEnd {
  int code;   // the exit code, or 128 + the signal that ended it
  int stops;  // how often it stopped (each stop is continued)
};

// Runs `child` in a forked process with every signal at its default action,
// in a process group of its own, so that a stop really stops it; `child`
// gives the exit code.

ChildEnd RunChild(const std::function<int()>& child) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // The crash test kills children on purpose; a core limit of 0 keeps them from leaving core
    // files.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    ResetSignals();
    // _exit skips exit handlers and the stdio flush, so output buffered before the fork is not
    // written twice.
    _exit(child());
  }
  // The code stays -1 when waitpid fails, which matches no expected result.
  ChildEnd end = {-1, 0};
  for (;;) {
    int status = 0;
    // Without WUNTRACED a stopped child would not be reported, so it would never be continued and
    // this wait would hang.
    if (waitpid(pid, &status, WUNTRACED) < 0) break;
    if (WIFSTOPPED(status)) {
      ++end.stops;
      kill(pid, SIGCONT);
      continue;
    }
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    break;
  }
  return end;
}

TEST(Signals, BreaksAreNotedAndAUserBreakOutranksAStop) {
  struct Case {
    std::initializer_list<int> sent;
    BreakKind noted;
  } cases[] = {
      {{SIGINT}, BreakKind::kUserBreak},
      {{SIGTERM}, BreakKind::kStop},
      {{SIGHUP}, BreakKind::kStop},
      {{SIGQUIT}, BreakKind::kStop},
      {{SIGTERM, SIGINT}, BreakKind::kUserBreak},
      {{SIGINT, SIGTERM}, BreakKind::kUserBreak},
  };
  for (const Case& c : cases) {
    ChildEnd end = RunChild([&] {
      InstallSignalHandling();
      for (int sig : c.sent) raise(sig);
      if (TakeBreak() != c.noted) return 1;
      return TakeBreak() == BreakKind::kNone ? 0 : 2;  // taken once
    });
    EXPECT_EQ(end.code, 0) << *c.sent.begin();
  }
}

TEST(Signals, ASignalIgnoredAtTheStartStaysIgnored) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
    ChildEnd end = RunChild([&] {
      // This must come before the installation, which looks at the disposition it finds to decide
      // whether to leave the signal alone.
      signal(sig, SIG_IGN);
      InstallSignalHandling();
      raise(sig);
      return TakeBreak() == BreakKind::kNone && !TakeSuspendRequest() ? 0 : 1;
    });
    EXPECT_EQ(end.code, 0) << sig;
    EXPECT_EQ(end.stops, 0) << sig;
  }
}

TEST(Signals, AStopIsOnlyNotedUntilTheProgramSuspendsItself) {
  ChildEnd end = RunChild([] {
    InstallSignalHandling();
    raise(SIGTSTP);
    if (!TakeSuspendRequest() || TakeSuspendRequest()) return 1;
    if (TakeContinued()) return 2;
    // Returns only after the parent has seen the stop and sent SIGCONT.
    SuspendProcess();
    if (!TakeContinued()) return 3;
    // The suspension itself leaves no request behind.
    if (TakeSuspendRequest()) return 6;
    // A second Ctrl-Z is noted again, not taken by the default action.
    raise(SIGTSTP);
    if (!TakeSuspendRequest()) return 4;
    SuspendProcess();
    return TakeContinued() ? 0 : 5;
  });
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.stops, 2) << "stopped by each suspension, and only then";
}

TEST(Signals, AContinueAndAResizeAreNoted) {
  ChildEnd end = RunChild([] {
    InstallSignalHandling();
    if (TakeContinued() || TakeResized()) return 1;
    raise(SIGCONT);
    raise(SIGWINCH);
    if (!TakeContinued() || !TakeResized()) return 2;
    return TakeContinued() || TakeResized() ? 3 : 0;
  });
  EXPECT_EQ(end.code, 0);
}

TEST(Signals, TerminalOutputNeverStopsTheProgramAndFailedWritesAreNoSignal) {
  ChildEnd end = RunChild([] {
    InstallSignalHandling();
    // Blocked, so it stays pending instead of stopping the child. The next two would by default
    // kill it: SIGPIPE, signal 13, would show as code 141.
    raise(SIGTTOU);
    raise(SIGPIPE);
    raise(SIGXFSZ);
    return 0;
  });
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.stops, 0);
}

TEST(Signals, ACrashRunsTheCrashHookAndEndsByTheSignal) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Static because the hook is a plain function pointer, so its lambda cannot capture the
    // descriptor.
    static int HookFd;
    HookFd = fds[1];
    ChildEnd end = RunChild([&] {
      close(fds[0]);
      InstallSignalHandling();
      SetCrashHook([] {
        char c = 'h';
        (void)!write(HookFd, &c, 1);
      });
      raise(sig);
      return 0;
    });
    // With the last write end closed, the read below gives 0 at once if the hook wrote nothing,
    // rather than blocking.
    close(fds[1]);
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), 1) << sig << ": the hook ran";
    close(fds[0]);
    EXPECT_EQ(end.code, 128 + sig) << sig;
  }
}

}  // namespace

namespace {

// Whether `pid` is in the system call `nr` now.
bool InSystemCall(pid_t pid, long nr) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/syscall", static_cast<int>(pid));
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return false;
  long now = -2;
  bool in = std::fscanf(f, "%ld", &now) == 1 && now == nr;
  std::fclose(f);
  return in;
}

// A handled signal never makes a call that the system can restart fail
// (a terminal's mode change waiting for its output to drain, a read): every
// handler, the lease's too, restarts what it interrupts.
TEST(Signals, EveryHandledSignalRestartsTheCallItInterrupts) {
  for (int sig : {SIGWINCH, SIGCONT, SIGTSTP, SIGINT, SIGTERM, SIGIO, SIGRTMIN}) {
    int to_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    pid_t pid = fork();
    if (pid == 0) {
      InstallSignalHandling();
      InstallLeaseBreakHandling();
      char c = 0;
      ssize_t n = read(to_child[0], &c, 1);
      _exit(n == 1 ? 0 : 1);
    }
    // Sent while the child sleeps in its read.
    for (int i = 0; i < 3000000 && !InSystemCall(pid, SYS_read); ++i) sched_yield();
    kill(pid, sig);  // SIGTSTP too is only noted by its handler
    // The signal is taken before the byte comes: the child is back in its
    // read, or has failed it.
    for (int i = 0; i < 3000000; ++i) {
      char state[64];
      std::snprintf(state, sizeof state, "/proc/%d/status", static_cast<int>(pid));
      FILE* f = std::fopen(state, "re");
      bool pending = false;
      char line[256];
      while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long long mask = 0;
        if (std::sscanf(line, "ShdPnd: %llx", &mask) == 1 ||
            std::sscanf(line, "SigPnd: %llx", &mask) == 1) {
          pending = pending || mask != 0;
        }
      }
      if (f != nullptr) std::fclose(f);
      if (!pending) break;
      sched_yield();
    }
    ASSERT_EQ(write(to_child[1], "x", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    close(to_child[0]);
    close(to_child[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(sig);
  }
}

// The break of a read lease is noted on the descriptor whose lease broke,
// and on no other: the system names it only to a handler installed to take
// the signal's information. Three files hold leases; another process's
// open for writing breaks the middle one's.
TEST(Signals, ALeaseBreakIsNotedOnTheDescriptorWhoseLeaseBroke) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) dir.Write(name, "bag");
  ChildEnd end = RunChild([&] {
    InstallLeaseBreakHandling();
    int fds[3];
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
      fds[i] = open((dir / names[i]).c_str(), O_RDONLY | O_CLOEXEC);
      if (fds[i] < 0 || fcntl(fds[i], F_SETSIG, LeaseBreakSignal()) != 0 ||
          fcntl(fds[i], F_SETLEASE, F_RDLCK) != 0) {
        return 3;
      }
    }
    pid_t writer = fork();
    if (writer == 0) {
      // Waits for the lease's let-go.
      const int fd = open((dir / "b").c_str(), O_WRONLY | O_CLOEXEC);
      _exit(fd >= 0 && close(fd) == 0 ? 0 : 1);
    }
    // The signal comes as the writer's open starts; the bound only keeps a
    // broken build from hanging.
    for (int i = 0; i < 10000 && !TakeAnyLeaseBreak(); ++i) {
      struct timespec ms = {0, 1000000L};
      nanosleep(&ms, nullptr);
    }
    const bool on_b = LeaseBreakNoted(fds[1]);
    const bool on_others = LeaseBreakNoted(fds[0]) || LeaseBreakNoted(fds[2]) ||
                           LeaseBreakNoted(0) || LeaseBreaksSuspect();
    for (int fd : fds) fcntl(fd, F_SETLEASE, F_UNLCK);
    int status = 0;
    waitpid(writer, &status, 0);
    if (!on_b) return 1;
    return on_others ? 2 : 0;
  });
  EXPECT_NE(end.code, 1) << "the break is not noted on the descriptor whose lease broke";
  EXPECT_NE(end.code, 2) << "the break is noted on another descriptor, or as one that names none";
  EXPECT_NE(end.code, 3) << "no lease could be taken";
  EXPECT_EQ(end.code, 0);
}

}  // namespace
