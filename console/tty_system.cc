#include "console/tty_system.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/signals.h"

namespace {

// A terminal that cannot show cursor movement or colours is no screen.
bool TermCanDraw() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

TtySystem::TtySystem() {
  if (!TermCanDraw()) return;
  // Its own open of the terminal, not blocking: a write never sleeps
  // unbounded for room (console/terminal_renderer.cc waits in slices).
  fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return;
  own_group_ = getpgrp();
  // Only the controlling terminal (the one /dev/tty stands for) reports the
  // session it belongs to.
  error_on_terminal_ = tcgetsid(STDERR_FILENO) != -1;
}

// A failed tcgetpgrp gives -1, which equals no process group, so it counts as background.
bool TtySystem::InForeground() const { return fd_ >= 0 && tcgetpgrp(fd_) == own_group_; }

bool TtySystem::Size(int* cols, int* rows) const {
  struct winsize ws = {};
  if (fd_ < 0 || ioctl(fd_, TIOCGWINSZ, &ws) != 0) return false;
  *cols = ws.ws_col;
  *rows = ws.ws_row;
  return true;
}

bool TtySystem::GetModes(struct termios* modes) const {
  return fd_ >= 0 && tcgetattr(fd_, modes) == 0;
}

void TtySystem::SetModes(const struct termios& modes, bool drain) {
  // Draining lets output already written go out under the old modes.
  if (fd_ >= 0) tcsetattr(fd_, drain ? TCSADRAIN : TCSANOW, &modes);
}

void TtySystem::DiscardInput() {
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

// Without the leading :: this would call itself without end.
bool TtySystem::TakeSuspendRequest() { return ::TakeSuspendRequest(); }

bool TtySystem::TakeContinued() { return ::TakeContinued(); }

bool TtySystem::TakeResized() { return ::TakeResized(); }

void TtySystem::Suspend() { SuspendProcess(); }
