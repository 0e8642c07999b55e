/*
 * Forks the binary with its output and error on two pipes and gathers what it writes until it has
 * ended. One poll loop in the parent serves the two pipes and the pause channel, and also sends
 * the timed signal when it is due. The child is waited for only after that loop, once its streams
 * and the channel have closed.
 */
#include "tests/support/run_morvex.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/pause_channel.h"
#include "tests/support/spawn.h"

std::string MorvexBinary() { return MORVEX_BINARY; }

std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  // Single quotes keep every character literal except the quote itself, so a quote closes the
  // word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

RunResult RunMorvex(const RunOptions& options,
                    const std::function<void(pid_t pid, int pause)>& on_pause) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec: the program gets the pipes as its standard output and
  // error only, and a child forked meanwhile by another thread gets none.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  PauseChannel channel(!options.pause_at.empty());
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // This must come after the dup2 calls, which would open streams 1 and 2 again.
    for (int fd : options.closed_streams) close(fd);
    ExecMorvex(options, channel.child_end());
  }
  // While the parent held these write ends, the reads below would never see end of file and the
  // loop would not end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  channel.CloseChildEnd();
  RunResult result;
  struct pollfd fds[3] = {
      {out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {channel.fd(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  auto start = std::chrono::steady_clock::now();
  // A negative delay counts as already signalled, so nothing is sent. If everything closes before
  // the delay is over, the loop ends and the signal is not sent either.
  bool signalled = options.signal_after_us < 0;
  // Until the program has closed its output and error and its end of the
  // pause channel: a program whose streams are closed may still pause.
  while (open_fds > 0 || fds[2].fd >= 0) {
    struct timespec wait = {1, 0};
    if (!signalled) {
      long long left =
          options.signal_after_us - std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
      if (left <= 0) {
        // The child has not been waited for yet, so its number cannot have passed to another
        // process.
        kill(pid, options.signal);
        signalled = true;
      } else {
        // Waits just for the rest of the delay: 2500000 microseconds left give 2 seconds and
        // 500000000 nanoseconds.
        wait = {static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
      }
    }
    // After a time-out or an interrupted wait, the next round works out the time left afresh.
    if (ppoll(fds, 3, &wait, nullptr) <= 0) continue;
    if (fds[2].revents != 0) {
      pid_t paused = channel.Take();
      if (paused > 0) {
        ++result.pauses;
        if (on_pause) on_pause(paused, result.pauses);
        channel.Release();
      }
      // Takes the descriptor anew after each message, since the loop can end only once it is
      // negative; ppoll skips negative entries.
      fds[2].fd = channel.fd();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  result = WaitFor(pid, std::move(result));
  return result;
}
