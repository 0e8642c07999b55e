#include "console/terminal.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/wait.h"

namespace {

// Appends the decimal digits of `n` (not negative) to `out`.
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

}  // namespace

bool Terminal::ReadSize(int* cols, int* rows) const {
  // A terminal that reports no size (0 by 0, as a fresh pseudo-terminal
  // does) has none.
  int c = 0, r = 0;
  if (!system_.Size(&c, &r) || c <= 0 || r <= 0) return false;
  *cols = c;
  *rows = r;
  return true;
}

TerminalInfo Terminal::Look() const {
  TerminalInfo info;
  if (system_.fd() < 0) return info;
  info.drawable = true;
  int cols = 0, rows = 0;
  if (ReadSize(&cols, &rows)) {
    info.cols = std::min(cols, 80);
    info.rows = rows;
  }
  info.foreground = system_.InForeground();
  info.error_on_terminal = system_.ErrorIsTerminal();
  return info;
}

void Terminal::Attach(const ScreenModel& model) {
  if (system_.fd() >= 0) renderer_.emplace(system_.fd(), model);
}

void Terminal::Show(ScreenModel& model) {
  bool suspend = system_.TakeSuspendRequest();
  for (;;) {
    if (suspend) {
      GiveBack(true);
      system_.Suspend();
    }
    Frame(model);
    suspend = system_.TakeSuspendRequest();
    if (!suspend) return;
  }
}

void Terminal::Frame(ScreenModel& model) {
  bool continued = system_.TakeContinued();
  bool resized = system_.TakeResized();
  if (!renderer_) return;
  if (!renderer_->alive() || !system_.InForeground()) {
    // The shell has the terminal, and its own modes: nothing to hand back.
    taken_ = 0;
    // A bell of the past would only confuse.
    model.TakeDamage();
    return;
  }
  bool redraw = taken_ == 0 || continued || resized;
  if (taken_ == 0 || continued) Take();
  if (redraw) {
    int cols = model.cols(), rows = model.rows();
    ReadSize(&cols, &rows);
    renderer_->Redraw(cols, rows);
  }
  renderer_->Render(model);
  cursor_col_ = renderer_->cursor_col();
  cursor_row_ = renderer_->cursor_row();
}

void Terminal::Take() {
  // Modes saved and not handed back yet are the ones to hand back: after a
  // stop from outside the terminal still has the program's own.
  if (taken_ == 0) {
    modes_saved_ = 0;
    bool saved = system_.GetModes(&saved_modes_);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    modes_saved_ = saved ? 1 : 0;
  }
  taken_ = 1;
  if (modes_saved_ == 0) return;
  struct termios quiet = saved_modes_;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  system_.SetModes(quiet, false);
}

void Terminal::GiveBack(bool end_line) {
  if (taken_ == 0) return;
  taken_ = 0;
  if (!system_.InForeground()) return;
  char out[48];
  char* end = out;
  static const char kReset[] = "\x1b[0m";
  for (const char* c = kReset; *c != '\0'; ++c) *end++ = *c;
  if (end_line) {
    // A Ctrl-Z makes the terminal discard output in flight, so the cursor is
    // placed again where the last frame meant to leave it; the shell's text
    // then comes below the program's.
    int col = cursor_col_, row = cursor_row_;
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
  Write(out, static_cast<std::size_t>(end - out));
  if (modes_saved_ != 0) system_.SetModes(saved_modes_, true);
}

void Terminal::Forget() {
  if (renderer_) renderer_->Forget();
}

void Terminal::DiscardInput() {
  if (taken_ != 0 && system_.InForeground()) system_.DiscardInput();
}

bool Terminal::MayWriteFromBackground() const {
  if (system_.fd() < 0 || !system_.ErrorIsTerminal() || system_.InForeground()) return false;
  struct termios modes = {};
  return system_.GetModes(&modes) && (modes.c_lflag & TOSTOP) == 0;
}

void Terminal::Write(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(system_.fd(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        AwaitTerminalRoom(system_.fd(), kWaitSliceMs)) {
      continue;
    }
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}
