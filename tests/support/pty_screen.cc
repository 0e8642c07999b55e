#include "tests/support/pty_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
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
                         const std::function<void(PtyScreen&)>& on_output,
                         const std::function<void(PtyScreen&, int)>& on_pause) {
  struct winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  PauseChannel channel(!options.pause_at.empty());
  pid_t pid = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    // A terminal that can draw, whatever the test runs under (CI may set no
    // TERM at all); a TERM given in the options comes first and wins.
    RunOptions with_term = options;
    with_term.env.push_back("TERM=xterm-256color");
    ExecMorvex(with_term, channel.child_end());
  }
  channel.CloseChildEnd();
  pid_ = pid;
  channel_ = &channel;
  // Packet mode: the terminal reports when it drops output (TypeInterrupt).
  int on = 1;
  ioctl(master_, TIOCPKT, &on);
  tcgetattr(master_, &modes_before_);
  int pauses = 0;
  const int last = static_cast<int>(options.pause_at.size());
  while (pauses < last) {
    // Until the last pause, what the program draws is read as it comes (a
    // redraw can be more than the terminal holds); at the last it is left
    // unread, so that the terminal still holds it there.
    paused_pid_ = pauses + 1 < last ? WaitReading(channel, pid) : channel.Wait(pid);
    if (paused_pid_ <= 0) break;  // the program ended before this pause
    ++pauses;
    if (on_pause) on_pause(*this, pauses);
    channel.Release();
  }
  paused_pid_ = -1;
  for (;;) {
    char buf[8193];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // EIO: every end of the terminal has been closed, the program is done.
      tcgetattr(master_, &modes_after_);
      break;
    }
    if (Feed(buf, n) && on_output) on_output(*this);
  }
  RunResult result = WaitFor(pid, RunResult());
  result.pauses = pauses;
  pid_ = -1;
  channel_ = nullptr;
  return result;
}

bool PtyScreen::Feed(const char* packet, ssize_t n) {
  // A leading zero byte marks data; anything else is a status report.
  if (n <= 0 || packet[0] != TIOCPKT_DATA) return false;
  raw_.append(packet + 1, static_cast<std::size_t>(n - 1));
  vterm_input_write(vt_, packet + 1, static_cast<std::size_t>(n - 1));
  return true;
}

pid_t PtyScreen::WaitReading(PauseChannel& channel, pid_t child) {
  for (;;) {
    struct pollfd p[2] = {{channel.fd(), POLLIN, 0}, {master_, POLLIN, 0}};
    int ready = poll(p, 2, 60000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return channel.Wait(child);  // reports the hang
    if (p[0].revents != 0) return channel.Take();
    char buf[8193];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return channel.Wait(child);  // the terminal has gone
    Feed(buf, n);
  }
}

void PtyScreen::Type(const std::string& keys) {
  ssize_t n = write(master_, keys.data(), keys.size());
  (void)n;
}

void PtyScreen::TypeInterrupt() {
  Type("\x03");
  // The terminal sends SIGINT, then drops its unread output and, in packet
  // mode, reports that with a status byte.
  for (;;) {
    struct pollfd p = {master_, POLLPRI, 0};
    if (poll(&p, 1, 60000) <= 0) throw std::runtime_error("no flush after Ctrl-C");
    char status[1];
    if (read(master_, status, 1) == 1 && (status[0] & TIOCPKT_FLUSHWRITE) != 0) return;
  }
}

void PtyScreen::TypeLine(const std::string& line) {
  Type(line);
  // A line typed on the terminal reaches its line discipline a little
  // later; polling the program's side waits for it.
  int side = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (side < 0) throw std::runtime_error("open the terminal's other side");
  struct pollfd p = {side, POLLIN, 0};
  int ready = poll(&p, 1, 60000);
  close(side);
  if (ready <= 0) throw std::runtime_error("the typed line did not arrive");
}

bool PtyScreen::Settle() {
  if (channel_ == nullptr || paused_pid_ <= 0) return false;
  paused_pid_ = channel_->Settle(pid_);
  return paused_pid_ > 0;
}

struct termios PtyScreen::ModesNow() const {
  struct termios t = {};
  tcgetattr(master_, &t);
  return t;
}

void PtyScreen::Resize(int rows, int cols) {
  struct winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyScreen::Signal(int sig) {
  pid_t target = paused_pid_ > 0 ? paused_pid_ : pid_;
  if (target > 0) kill(target, sig);
}

ScreenCell VTermCellAt(VTermScreen* screen, int row, int col) {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen, VTermPos{row - 1, col - 1}, &cell);
  ScreenCell out;
  out.ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  if (VTERM_COLOR_IS_INDEXED(&cell.fg)) out.fg = PcColorFromAnsi(cell.fg.indexed.idx);
  if (VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx < 8) {
    out.bg = PcColorFromAnsi(cell.bg.indexed.idx);
  }
  out.blink = cell.attrs.blink != 0;
  return out;
}

std::string VTermRowText(VTermScreen* screen, int row, int cols) {
  std::string s;
  for (int col = 1; col <= cols; ++col) {
    char utf8[3];
    s.append(utf8, EncodeUtf8(VTermCellAt(screen, row, col).ch, utf8));
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

ScreenCell PtyScreen::At(int row, int col) const { return VTermCellAt(screen_, row, col); }

std::string PtyScreen::Row(int row) const { return VTermRowText(screen_, row, cols_); }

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
