#include "tests/support/pty_screen.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/spawn.h"

RunResult PtyScreen::Run(const RunOptions& options,
                         const std::function<void(PtyScreen&)>& on_output,
                         const std::function<void(PtyScreen&, int)>& on_pause) {
  PauseChannel channel(!options.pause_at.empty());
  pid_t pid = Fork();
  if (pid == 0) {
    // A terminal that can draw, whatever the test runs under (CI may set no
    // TERM at all); a TERM given in the options comes first and wins.
    RunOptions with_term = options;
    with_term.env.push_back("TERM=xterm-256color");
    if (options.as_job) ExecAsForegroundJob(with_term, channel.child_end());
    ExecMorvex(with_term, channel.child_end());
  }
  channel.CloseChildEnd();
  pid_ = pid;
  channel_ = &channel;
  stops_ = 0;
  ended_ = false;
  job_ = -1;
  int pauses = 0;
  const int last = static_cast<int>(options.pause_at.size());
  while (pauses < last) {
    // Until the last pause, what the program draws is read as it comes (a
    // redraw can be more than the terminal holds); at the last it is left
    // unread, so that the terminal still holds it there.
    paused_pid_ = pauses + 1 < last ? WaitReading(channel, pid)
                                    : channel.Wait(pid, [this] { return AtWork(); });
    if (paused_pid_ <= 0) break;  // the program ended before this pause
    if (options.as_job) job_ = paused_pid_;
    ++pauses;
    gone_on_ = false;
    if (on_pause) on_pause(*this, pauses);
    if (!gone_on_) channel.Release();
  }
  paused_pid_ = -1;
  Patience patience(*this);
  for (;;) {
    Got got = ReadOnce(200);
    if (got == Got::kClosed) break;
    if (got == Got::kData && on_output) on_output(*this);
    if (got != Got::kData && LookForStop()) {
      ++stops_;
      kill(job_ > 0 ? job_ : pid, SIGCONT);
    } else if (patience.RunOut(got)) {
      ADD_FAILURE() << "the run hung: nothing shown or done for " << kPatienceSeconds << " s";
      kill(pid, SIGKILL);
      patience = Patience(*this);
    }
  }
  // EIO: every end of the terminal has been closed, the program is done.
  modes_after_ = Modes();
  RunResult result = ended_ ? EndedWith(end_status_, RunResult()) : WaitFor(pid, RunResult());
  result.pauses = pauses;
  pid_ = -1;
  channel_ = nullptr;
  return result;
}

pid_t PtyScreen::WaitReading(PauseChannel& channel, pid_t child) {
  Patience patience(*this);
  for (;;) {
    Got got = ReadOnce(200, channel.fd());
    if (got == Got::kAlso) {
      // The report may come before what the program wrote up to its pause
      // has been read: that is read too, so that nothing written before
      // this pause is left for the next.
      pid_t paused = channel.Take();
      if (paused > 0) CatchUp();
      return paused;
    }
    if (got == Got::kClosed) return channel.Wait(child);  // the terminal has gone
    if (patience.RunOut(got)) {
      kill(child, SIGKILL);
      throw std::runtime_error("the program did not reach its pause");
    }
  }
}

bool PtyScreen::LookForStop() {
  if (ended_ || pid_ <= 0) return false;
  if (job_ > 0) {
    // Not a child of this process: its state is in its stat line, after
    // the parenthesised name.
    std::ifstream in("/proc/" + std::to_string(job_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = stat.rfind(')');
    if (at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'T') return true;
  }
  int status = 0;
  pid_t got = waitpid(pid_, &status, WUNTRACED | WNOHANG);
  if (got != pid_) return false;
  if (WIFSTOPPED(status)) return true;
  ended_ = true;
  end_status_ = status;
  return false;
}

bool PtyScreen::WaitStopped() {
  Patience patience(*this);
  for (;;) {
    if (LookForStop()) return true;
    if (ended_ || patience.RunOut(ReadOnce(20))) return false;
  }
}

bool PtyScreen::GoOnUntilStopped() {
  if (channel_ == nullptr || paused_pid_ <= 0 || gone_on_) return false;
  gone_on_ = true;
  channel_->Release();
  return WaitStopped();
}

bool PtyScreen::Settle() {
  if (channel_ == nullptr || paused_pid_ <= 0) return false;
  paused_pid_ = channel_->Settle(pid_, [this] { return AtWork(); });
  return paused_pid_ > 0;
}

void PtyScreen::Signal(int sig) {
  pid_t target = paused_pid_ > 0 ? paused_pid_ : pid_;
  if (target > 0) kill(target, sig);
}
