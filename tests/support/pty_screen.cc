#include "tests/support/pty_screen.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <stdexcept>

#include "console/cp437.h"
#include "tests/support/spawn.h"

int PcColorFromAnsi(int ansi) {
  static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return ansi < 8 ? kAnsiToPc[ansi] : 8 + kAnsiToPc[ansi - 8];
}

PtyScreen::PtyScreen(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

PtyScreen::~PtyScreen() {
  if (master_ >= 0) close(master_);
  vterm_free(vt_);
}

RunResult PtyScreen::Run(const RunOptions& options,
                         const std::function<void(PtyScreen&)>& on_output) {
  struct winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  pid_t pid = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    // A terminal that can draw, whatever the test runs under (CI may set no
    // TERM at all); a TERM given in the options comes first and wins.
    RunOptions with_term = options;
    with_term.env.push_back("TERM=xterm-256color");
    ExecMorvex(with_term);
  }
  pid_ = pid;
  tcgetattr(master_, &modes_before_);
  for (;;) {
    char buf[8192];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // EIO: every end of the terminal has been closed, the program is done.
      tcgetattr(master_, &modes_after_);
      break;
    }
    raw_.append(buf, static_cast<std::size_t>(n));
    vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
    if (on_output) on_output(*this);
  }
  RunResult result = WaitFor(pid, RunResult());
  pid_ = -1;
  return result;
}

void PtyScreen::Type(const std::string& keys) {
  ssize_t n = write(master_, keys.data(), keys.size());
  (void)n;
}

void PtyScreen::Resize(int rows, int cols) {
  struct winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyScreen::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

ScreenCell PtyScreen::At(int row, int col) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  ScreenCell out;
  out.ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  if (VTERM_COLOR_IS_INDEXED(&cell.fg)) out.fg = PcColorFromAnsi(cell.fg.indexed.idx);
  if (VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx < 8) {
    out.bg = PcColorFromAnsi(cell.bg.indexed.idx);
  }
  out.blink = cell.attrs.blink != 0;
  return out;
}

std::string PtyScreen::Row(int row) const {
  std::string s;
  for (int col = 1; col <= cols_; ++col) {
    char utf8[3];
    s.append(utf8, EncodeUtf8(At(row, col).ch, utf8));
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string PtyScreen::Rows(int from, int to) const {
  std::string s;
  for (int r = from; r <= to; ++r) s += Row(r) + (r < to ? "\n" : "");
  return s;
}

int PtyScreen::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int PtyScreen::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}
