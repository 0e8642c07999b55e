#include "tests/support/pause_channel.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

PauseChannel::PauseChannel(bool wanted) {
  if (!wanted) return;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::runtime_error("socketpair");
  }
  ours_ = fds[0];
  child_ = fds[1];
}

PauseChannel::~PauseChannel() {
  CloseChildEnd();
  if (ours_ >= 0) close(ours_);
}

void PauseChannel::CloseChildEnd() {
  if (child_ >= 0) close(child_);
  child_ = -1;
}

pid_t PauseChannel::Take() {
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

pid_t PauseChannel::Wait(pid_t child) {
  if (ours_ < 0) return 0;
  struct pollfd p = {ours_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, 60000);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    kill(child, SIGKILL);
    throw std::runtime_error("the program did not reach its pause");
  }
  return Take();
}

pid_t PauseChannel::Settle(pid_t child) {
  if (ours_ < 0) return 0;
  char settle = 's';
  if (send(ours_, &settle, 1, MSG_NOSIGNAL) != 1) return Take();
  return Wait(child);
}

void PauseChannel::Release() {
  if (ours_ < 0) return;
  char go = 'g';
  (void)send(ours_, &go, 1, MSG_NOSIGNAL);
}
