/*
 * Carries the talk between a test and a paused program over a packet socket: the program sends its
 * process id at a pause, and the test answers with one byte, 's' to settle or 'g' to go on. The
 * connection is either one end of a socket pair or the first one accepted on a named socket. Take
 * closes it when the program has gone, and Wait adds a time limit around Take. PauseEnv builds the
 * environment that sets the pauses up.
 */
#include "tests/support/pause_channel.h"

#include "tests/support/fail_env.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "tests/support/patience.h"

PauseChannel::PauseChannel(bool wanted) {
  if (!wanted) return;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::runtime_error("socketpair");
  }
  ours_ = fds[0];
  child_ = fds[1];
}

PauseChannel::PauseChannel(const std::filesystem::path& path) : path_(path) {
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The path must leave room for a closing zero byte, which the zeroed struct supplies.
  if (path.string().size() >= sizeof address.sun_path) throw std::runtime_error("socket path");
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 4) != 0) {
    throw std::runtime_error("listen at " + path.string());
  }
}

PauseChannel::~PauseChannel() {
  CloseChildEnd();
  if (ours_ >= 0) close(ours_);
  if (listener_ >= 0) {
    close(listener_);
    unlink(path_.c_str());
  }
}

// The parent must drop its copy of this end after the fork: while it is open, recv in Take sees no
// end of file when the child dies. Setting -1 makes a second call harmless.
void PauseChannel::CloseChildEnd() {
  if (child_ >= 0) close(child_);
  child_ = -1;
}

pid_t PauseChannel::Take() {
  if (ours_ < 0 && listener_ >= 0) ours_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (ours_ < 0) return 0;
  std::int32_t pid = 0;
  ssize_t n;
  do {
    n = recv(ours_, &pid, sizeof pid, 0);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof pid) && pid > 0) return pid;
  close(ours_);
  ours_ = -1;
  return 0;
}

pid_t PauseChannel::Wait(pid_t child, const std::function<bool()>& at_work) {
  if (!open()) return 0;
  // Dropping the first answer lets a check that compares with its own last call start from this
  // moment.
  if (at_work) at_work();
  auto last_news = std::chrono::steady_clock::now();
  for (;;) {
    struct pollfd p = {fd(), POLLIN, 0};
    // Waking each second gives at_work a chance to report progress. A hangup also makes the socket
    // ready, and Take then returns 0.
    int ready = poll(&p, 1, 1000);
    if (ready > 0) return Take();
    auto now = std::chrono::steady_clock::now();
    if (at_work && at_work()) last_news = now;
    // Without at_work, last_news stays at the start, so the limit covers the whole wait; with it,
    // only the time since the last sign of work.
    if (now - last_news > std::chrono::seconds(kPatienceSeconds)) break;
  }
  kill(child, SIGKILL);
  throw std::runtime_error("the program did not reach its pause");
}

pid_t PauseChannel::Settle(pid_t child, const std::function<bool()>& at_work) {
  if (ours_ < 0) return 0;
  char settle = 's';
  // A failed send means the other end has closed; MSG_NOSIGNAL keeps that from killing the test
  // with SIGPIPE, and Take clears the channel away.
  if (send(ours_, &settle, 1, MSG_NOSIGNAL) != 1) return Take();
  return Wait(child, at_work);
}

void PauseChannel::Release() {
  if (ours_ < 0) return;
  char go = 'g';
  (void)send(ours_, &go, 1, MSG_NOSIGNAL);
}

std::vector<std::string> PauseEnv(const std::string& point, const std::vector<int>& at) {
  std::string preload = std::string("LD_PRELOAD=") + MORVEX_PRELOAD_FIRST + MORVEX_PAUSE_LIB;
  // These two points do without libfiu's wrappers; other points need them loaded after the pause
  // library.
  if (point != "article" && point != "flock") {
    preload += std::string(":") + MORVEX_FIU_POSIX_PRELOAD;
  }
  std::string moments;
  // Moments {1, 4} become "1,4".
  for (int n : at) moments += (moments.empty() ? "" : ",") + std::to_string(n);
  std::vector<std::string> env = {preload, "MORVEX_PAUSE_POINT=" + point,
                                  "MORVEX_PAUSE_AT=" + moments};
  if (IsFlushPoint(point)) env.push_back(FlushEachInTurn());
  return env;
}
