/*
 * Collects bytes in a pipe whose write end stays open here, so the read end is nonblocking: an
 * empty pipe ends Take's loop.
 */
#include "tests/support/pipe_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

PipeCapture::PipeCapture() {
  if (pipe(fds_) != 0) throw std::runtime_error("pipe");
  fcntl(fds_[0], F_SETFL, O_NONBLOCK);
}

PipeCapture::~PipeCapture() {
  close(fds_[0]);
  close(fds_[1]);
}

std::string PipeCapture::Take() {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}
