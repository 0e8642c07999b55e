#include "console/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int TtyFd = -1;
struct termios SavedModes;
bool ModesSaved = false;

}  // namespace

TerminalInfo OpenTerminal() {
  TerminalInfo info;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return info;
  info.fd = TtyFd = fd;
  struct winsize ws = {};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0) {
    if (ws.ws_col > 0) info.cols = ws.ws_col < 80 ? ws.ws_col : 80;
    if (ws.ws_row > 0) info.rows = ws.ws_row;
  }
  if (tcgetattr(fd, &SavedModes) == 0) {
    ModesSaved = true;
    struct termios quiet = SavedModes;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    tcsetattr(fd, TCSANOW, &quiet);
  }
  return info;
}

void DiscardTerminalInput() {
  if (TtyFd >= 0) tcflush(TtyFd, TCIFLUSH);
}

void RestoreTerminal(int /*exit_code*/) {
  if (TtyFd < 0) return;
  static const char kReset[] = "\x1b[0m";
  ssize_t ignored = write(TtyFd, kReset, sizeof kReset - 1);
  (void)ignored;
  if (ModesSaved) tcsetattr(TtyFd, TCSADRAIN, &SavedModes);
}
