#include "console/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int TtyFd = -1;
// The run's process group: fixed once the program runs (only a parent may
// move a child, and only until it has executed a program).
pid_t OwnGroup = 0;
struct termios SavedModes;
volatile sig_atomic_t ModesSaved = 0;
volatile sig_atomic_t Taken = 0;
volatile sig_atomic_t CursorCol = 1;
volatile sig_atomic_t CursorRow = 1;

// A terminal that cannot show cursor movement or colours is no screen.
bool TermCanDraw() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// Whether `fd` is the controlling terminal (the one /dev/tty stands for):
// only that one reports the session it belongs to.
bool IsControllingTerminal(int fd) { return tcgetsid(fd) != -1; }

void WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(TtyFd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

TerminalInfo OpenTerminal() {
  TerminalInfo info;
  if (!TermCanDraw()) return info;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return info;
  info.fd = TtyFd = fd;
  OwnGroup = getpgrp();
  int cols = 0, rows = 0;
  if (TerminalSize(&cols, &rows)) {
    info.cols = cols < 80 ? cols : 80;
    info.rows = rows;
  }
  info.foreground = TerminalInForeground();
  info.error_on_terminal = IsControllingTerminal(STDERR_FILENO);
  return info;
}

bool TerminalInForeground() { return TtyFd >= 0 && tcgetpgrp(TtyFd) == OwnGroup; }

bool TerminalSize(int* cols, int* rows) {
  struct winsize ws = {};
  if (TtyFd < 0 || ioctl(TtyFd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
    return false;
  }
  *cols = ws.ws_col;
  *rows = ws.ws_row;
  return true;
}

void TakeTerminal() {
  if (TtyFd < 0) return;
  if (Taken == 0) ModesSaved = tcgetattr(TtyFd, &SavedModes) == 0 ? 1 : 0;
  Taken = 1;
  if (ModesSaved == 0) return;
  struct termios quiet = SavedModes;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  tcsetattr(TtyFd, TCSANOW, &quiet);
}

void LetGoOfTerminal() { Taken = 0; }

void NoteCursor(int col, int row) {
  CursorCol = col;
  CursorRow = row;
}

// Appends the decimal digits of `n` (positive) to `out`.
char* PutNumber(char* out, int n) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

void GiveBackTerminal(bool end_line) {
  if (Taken == 0) return;
  Taken = 0;
  if (!TerminalInForeground()) return;
  char out[48];
  char* end = out;
  static const char kReset[] = "\x1b[0m";
  for (const char* c = kReset; *c != '\0'; ++c) *end++ = *c;
  if (end_line) {
    // A Ctrl-Z makes the terminal discard output in flight, so the cursor is
    // placed again where the last frame meant to leave it; the shell's text
    // then comes below the program's.
    int col = CursorCol, row = CursorRow;
    *end++ = '\x1b';
    *end++ = '[';
    end = PutNumber(end, row);
    *end++ = ';';
    end = PutNumber(end, col);
    *end++ = 'H';
    if (col != 1) {
      *end++ = '\r';
      *end++ = '\n';
    }
  }
  WriteAll(out, static_cast<std::size_t>(end - out));
  if (ModesSaved != 0) tcsetattr(TtyFd, TCSADRAIN, &SavedModes);
}

void DiscardTerminalInput() {
  if (Taken != 0 && TerminalInForeground()) tcflush(TtyFd, TCIFLUSH);
}

void RestoreTerminal(int /*exit_code*/) { GiveBackTerminal(false); }
