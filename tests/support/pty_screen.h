// Runs the real binary on a pseudo-terminal and reads what a terminal would
// show through libvterm, a real terminal emulator.
#pragma once

#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/pause_channel.h"
#include "tests/support/run_morvex.h"

struct VTerm;
struct VTermScreen;

struct ScreenCell {
  char32_t ch = ' ';
  int fg = -1;  // PC colour number 0-15; -1 for the terminal's default
  int bg = -1;  // PC colour number 0-7; -1 for the terminal's default
  bool blink = false;
};

class PtyScreen {
 public:
  PtyScreen(int rows, int cols);
  ~PtyScreen();
  PtyScreen(const PtyScreen&) = delete;
  PtyScreen& operator=(const PtyScreen&) = delete;

  // Runs the binary to its end. `on_output`, when given, is called after each
  // piece of output has reached the emulator; it may call Type() or Signal().
  // With options.pause_at, `on_pause` is called at each pause with its number
  // (from 1), and the program goes on when it returns. Output is read as it
  // comes until the next-to-last pause; from there to the last pause it is
  // left unread, so that the terminal still holds it at the last pause (keep
  // that part well under the terminal's 64 KiB); it is read afterwards.
  RunResult Run(const RunOptions& options, const std::function<void(PtyScreen&)>& on_output = {},
                const std::function<void(PtyScreen&, int)>& on_pause = {});

  // Sends keys as if typed, and a signal to the program (at a pause, to the
  // process that paused: the program, also when a shell started it).
  void Type(const std::string& keys);
  void Signal(int sig);
  // Types Ctrl-C and waits until the terminal has acted on it: it has sent
  // SIGINT and dropped the output not read yet, as a terminal does.
  void TypeInterrupt();
  // Types a line and waits until the terminal holds it as the program's
  // input.
  void TypeLine(const std::string& line);
  // At a pause: lets the program take the signals sent so far, and waits
  // until it stands at its pause again. False when a signal ended it.
  bool Settle();
  // The terminal's modes now.
  struct termios ModesNow() const;
  // Changes the terminal's size, as a user resizing the window would (the
  // emulator keeps its own size: what it shows is what was drawn before).
  void Resize(int rows, int cols);

  // Screen contents, 1-based.
  ScreenCell At(int row, int col) const;
  // A row's text as UTF-8, trailing blanks removed.
  std::string Row(int row) const;
  // Rows from..to joined by '\n'.
  std::string Rows(int from, int to) const;
  int cursor_row() const;
  int cursor_col() const;
  // All bytes that the program sent to the terminal.
  const std::string& raw() const { return raw_; }
  // The terminal's modes after the run.
  const struct termios& modes_after() const { return modes_after_; }
  const struct termios& modes_before() const { return modes_before_; }

  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  // Takes a packet read from the terminal: data goes to the emulator. Gives
  // whether it was data.
  bool Feed(const char* packet, ssize_t n);
  // Waits for the program's next pause, reading what it draws meanwhile.
  pid_t WaitReading(PauseChannel& channel, pid_t child);

  int rows_, cols_;
  VTerm* vt_;
  VTermScreen* screen_;
  int master_ = -1;
  int pid_ = -1;
  int paused_pid_ = -1;  // the paused process, during a pause
  PauseChannel* channel_ = nullptr;
  std::string raw_;
  struct termios modes_before_ = {}, modes_after_ = {};
};

// The PC colour number that an ANSI palette index stands for.
int PcColorFromAnsi(int ansi);

// A cell of a libvterm screen, 1-based, and a row's text as UTF-8 with
// trailing blanks removed.
ScreenCell VTermCellAt(VTermScreen* screen, int row, int col);
std::string VTermRowText(VTermScreen* screen, int row, int cols);
