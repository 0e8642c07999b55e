/*
 * Holds the master side of a pseudo-terminal and feeds what arrives there to libvterm. ReadOnce is
 * the one place that takes output in: it adds the same bytes to raw_, for searches, and to the
 * emulator, for At and Row. The waiting loops call it again and again and ask a Patience whether
 * to give up, which counts both new output and processor time used on the terminal as life. Fork
 * or Open must come before anything that reads or types.
 */
#include "tests/support/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "console/cp437.h"

namespace {

using Clock = std::chrono::steady_clock;

struct winsize Size(int rows, int cols) {
  struct winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  return ws;
}

}  // namespace

bool operator==(const ScreenCell& a, const ScreenCell& b) {
  return a.ch == b.ch && a.fg == b.fg && a.bg == b.bg && a.blink == b.blink;
}

// ANSI has red at 1 and blue at 4, the PC the other way round: 1 gives 4, and bright 12 gives 8 +
// 1 = 9.
int PcColorFromAnsi(int ansi) {
  static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return ansi < 8 ? kAnsiToPc[ansi] : 8 + kAnsiToPc[ansi - 8];
}

PtyTerminal::PtyTerminal(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

PtyTerminal::~PtyTerminal() {
  Hangup();
  vterm_free(vt_);
}

pid_t PtyTerminal::Fork() {
  struct winsize ws = Size(rows_, cols_);
  pid_t pid = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) return 0;
  struct stat st;
  // AtWork finds the terminal's processes by this device number; while it is 0, AtWork tells of no
  // work.
  if (stat(ptsname(master_), &st) == 0) device_ = st.st_rdev;
  // Packet mode: the terminal reports when it drops output (TypeInterrupt).
  int on = 1;
  ioctl(master_, TIOCPKT, &on);
  return pid;
}

std::string PtyTerminal::Open() {
  struct winsize ws = Size(rows_, cols_);
  char name[128];
  // The other side is kept open here, so that reads do not end with EIO while no program has it
  // open.
  if (openpty(&master_, &other_side_, name, nullptr, &ws) != 0) throw std::runtime_error("openpty");
  struct stat st;
  if (stat(name, &st) == 0) device_ = st.st_rdev;
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(other_side_, F_SETFD, FD_CLOEXEC);
  int on = 1;
  ioctl(master_, TIOCPKT, &on);
  return name;
}

PtyTerminal::Got PtyTerminal::ReadOnce(int timeout_ms, int also) {
  if (master_ < 0) return Got::kClosed;
  struct pollfd p[2] = {{master_, POLLIN, 0}, {also, POLLIN, 0}};
  int ready = poll(p, also >= 0 ? 2 : 1, timeout_ms);
  if (ready < 0 && errno == EINTR) return Got::kNothing;
  if (ready <= 0) return Got::kNothing;
  // `also` goes first even when output is waiting, so a caller that needs that output must read it
  // afterwards.
  if (also >= 0 && p[1].revents != 0) return Got::kAlso;
  // One status byte and up to 8192 bytes of data.
  char packet[8193];
  ssize_t n = read(master_, packet, sizeof packet);
  if (n < 0 && errno == EINTR) return Got::kNothing;
  // EIO: every end of the other side has been closed.
  if (n <= 0) return Got::kClosed;
  // A leading zero byte marks data; anything else is a status report.
  if (packet[0] != TIOCPKT_DATA) return Got::kStatus;
  raw_.append(packet + 1, static_cast<std::size_t>(n - 1));
  vterm_input_write(vt_, packet + 1, static_cast<std::size_t>(n - 1));
  return Got::kData;
}

// Adds up the processor time of all processes on this terminal and tells whether the sum has grown
// since the last call. When a process ends, the sum can fall: that gives false, and the lower sum
// is the new mark.
bool PtyTerminal::AtWork() {
  if (device_ == 0) return false;
  // Field 7 of a process's stat line is its controlling terminal, 14 and 15
  // its processor time in user and system mode.
  unsigned long long work = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // A process name may itself hold spaces and parentheses, so the last one ends it.
    std::size_t at = stat.rfind(')');
    if (at == std::string::npos) continue;
    std::istringstream fields(stat.substr(at + 2));
    // The first field after the name is number 3, so field 7 is field[4], and 14 and 15 are
    // field[11] and field[12].
    std::string field[13];
    for (auto& f : field) fields >> f;
    if (!fields || std::strtoull(field[4].c_str(), nullptr, 10) != device_) continue;
    work += std::strtoull(field[11].c_str(), nullptr, 10) +
            std::strtoull(field[12].c_str(), nullptr, 10);
  }
  bool more = work > work_;
  work_ = work;
  return more;
}

PtyTerminal::Patience::Patience(PtyTerminal& term, int seconds)
    : term_(&term), seconds_(seconds), last_news_(Clock::now()), next_look_(last_news_) {
  // Sets the mark, so that work done before the wait does not count as news.
  term_->AtWork();
}

// Output renews the patience at once; without it, the processes are looked at, so a program that
// computes in silence is not taken for hung.
bool PtyTerminal::Patience::RunOut(Got got) {
  auto now = Clock::now();
  if (got == Got::kData) {
    last_news_ = now;
  } else if (now >= next_look_) {
    // A look at the processes costs a little: once a second is enough.
    next_look_ = now + std::chrono::seconds(1);
    if (term_->AtWork()) last_news_ = now;
  }
  return now - last_news_ > std::chrono::seconds(seconds_);
}

bool PtyTerminal::ReadUntil(const std::function<bool()>& done, int patience_s) {
  Patience patience(*this, patience_s);
  auto start = Clock::now();
  while (!done()) {
    // Output that never stops would renew the patience for ever, so the whole wait has a limit
    // too: 40 s for a patience of 10.
    if (Clock::now() - start > std::chrono::seconds(4 * patience_s)) return false;
    Got got = ReadOnce(200);
    // The last bytes before the close may have brought what was waited for.
    if (got == Got::kClosed) return done();
    if (patience.RunOut(got)) return false;
  }
  return true;
}

bool PtyTerminal::ReadUntilOutput(const std::string& text, std::size_t from) {
  return ReadUntil(
      [&] { return raw_.size() >= from && raw_.find(text, from) != std::string::npos; });
}

bool PtyTerminal::ReadToEnd(const std::function<void()>& on_data, int patience_s) {
  Patience patience(*this, patience_s);
  for (;;) {
    Got got = ReadOnce(200);
    if (got == Got::kClosed) return true;
    if (got == Got::kData && on_data) on_data();
    if (patience.RunOut(got)) return false;
  }
}

void PtyTerminal::CatchUp() {
  // What was written to the terminal before reaches this side in order:
  // once a mark written now has arrived, so has everything before it. The
  // mark is an operating system command that no terminal shows.
  static int marks = 0;
  // The number makes each mark new, so that an earlier one cannot be taken for it.
  std::string mark = "\x1b]7777;caught-up-" + std::to_string(++marks) + "\x07";
  std::size_t from = raw_.size();
  WriteAsAnotherProgram(mark);
  if (!ReadUntilOutput(mark, from)) throw std::runtime_error("the terminal's output did not come");
  // Taken out again, so that raw_ holds only what others wrote.
  raw_.erase(raw_.find(mark, from), mark.size());
}

void PtyTerminal::WriteAsAnotherProgram(const std::string& bytes) {
  // O_NOCTTY keeps this from becoming the test's controlling terminal. O_NONBLOCK matters because
  // the same thread must empty a full terminal: a blocking write would wait for ever.
  int side = open(ptsname(master_), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (side < 0) throw std::runtime_error("open the terminal's other side");
  // The terminal may be full of what was written before: it is read here
  // until there is room.
  std::size_t done = 0;
  Patience patience(*this);
  while (done < bytes.size()) {
    ssize_t n = write(side, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    if (patience.RunOut(ReadOnce(20))) break;
  }
  close(side);
  if (done != bytes.size()) throw std::runtime_error("write to the terminal");
}

void PtyTerminal::Type(const std::string& keys) {
  std::size_t done = 0;
  while (master_ >= 0 && done < keys.size()) {
    ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// Works only while the terminal turns the key into a signal and flushes on it; in raw mode no
// flush is reported, and this throws when the patience ends.
void PtyTerminal::TypeSignalKey(const char* key) {
  Type(key);
  // The terminal sends the key's signal, then drops its unread output and,
  // in packet mode, reports that with a status byte.
  for (;;) {
    // POLLPRI tells of a waiting status report and not of data, so the one-byte read below takes
    // no output. Reports without the flush bit are skipped.
    struct pollfd p = {master_, POLLPRI, 0};
    if (poll(&p, 1, kPatienceSeconds * 1000) <= 0) {
      throw std::runtime_error("no flush after a signal key");
    }
    char status[1];
    if (read(master_, status, 1) == 1 && (status[0] & TIOCPKT_FLUSHWRITE) != 0) return;
  }
}

void PtyTerminal::TypeInterrupt() { TypeSignalKey("\x03"); }

void PtyTerminal::TypeSuspend() { TypeSignalKey("\x1a"); }

void PtyTerminal::TypeLine(const std::string& line) {
  Type(line);
  // A line typed on the terminal reaches its line discipline a little
  // later; polling the program's side waits for it.
  int side = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (side < 0) throw std::runtime_error("open the terminal's other side");
  // In line mode the side becomes readable only with a whole line, so `line` must end in a
  // newline.
  struct pollfd p = {side, POLLIN, 0};
  int ready = poll(&p, 1, kPatienceSeconds * 1000);
  close(side);
  if (ready <= 0) throw std::runtime_error("the typed line did not arrive");
}

void PtyTerminal::SetSize(int rows, int cols, bool emulator) {
  // rows_ and cols_ follow the emulator and not the reported size, since Row and ScreenHas read
  // the emulator's cells.
  if (emulator) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
  }
  struct winsize ws = Size(rows, cols);
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
}

// The descriptors become -1, so the destructor can call this again without harm, and ReadOnce then
// gives kClosed.
void PtyTerminal::Hangup() {
  if (other_side_ >= 0) close(other_side_);
  other_side_ = -1;
  if (master_ >= 0) close(master_);
  master_ = -1;
}

struct termios PtyTerminal::Modes() const {
  struct termios t = {};
  // On the master side the terminal's modes are the other side's.
  if (master_ >= 0) tcgetattr(master_, &t);
  return t;
}

// Goes to the emulator alone: neither raw_ nor the program sees it.
void PtyTerminal::Prefill(const std::string& text) {
  vterm_input_write(vt_, text.data(), text.size());
}

// Rows and columns count from 1 here, from 0 in libvterm. A colour that is not indexed, such as
// the terminal's default, leaves the ScreenCell's own initial value.
ScreenCell PtyTerminal::At(int row, int col) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  ScreenCell out;
  // A cell never written to has no character and reads as a space.
  out.ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  if (VTERM_COLOR_IS_INDEXED(&cell.fg)) out.fg = PcColorFromAnsi(cell.fg.indexed.idx);
  if (VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx < 8) {
    out.bg = PcColorFromAnsi(cell.bg.indexed.idx);
  }
  out.blink = cell.attrs.blink != 0;
  return out;
}

std::string PtyTerminal::Row(int row) const {
  std::string s;
  for (int col = 1; col <= cols_; ++col) {
    char utf8[3];
    s.append(utf8, EncodeUtf8(At(row, col).ch, utf8));
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string PtyTerminal::Rows(int from, int to) const {
  std::string s;
  for (int r = from; r <= to; ++r) s += Row(r) + (r < to ? "\n" : "");
  return s;
}

// Looks at one row at a time, so a text that runs on into the next row is not found.
bool PtyTerminal::ScreenHas(const std::string& text) const {
  for (int row = 1; row <= rows_; ++row) {
    if (Row(row).find(text) != std::string::npos) return true;
  }
  return false;
}

int PtyTerminal::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int PtyTerminal::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

// Goes over the size of `a`, so `b` should be at least as large.
int CellsThatDiffer(const PtyTerminal& a, const PtyTerminal& b) {
  int differ = 0;
  for (int row = 1; row <= a.rows(); ++row) {
    for (int col = 1; col <= a.cols(); ++col) differ += !(a.At(row, col) == b.At(row, col));
  }
  return differ;
}
