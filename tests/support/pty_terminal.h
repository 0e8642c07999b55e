// A pseudo-terminal with a real terminal emulator (libvterm) on its master
// side: what the program on the terminal sends is read into the emulator,
// and the test types, resizes and hangs up as a user at a terminal does. The
// ground that PtyScreen (one run of the binary) and TerminalSession (a shell
// and its jobs) stand on.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/support/patience.h"

struct VTerm;
struct VTermScreen;

struct ScreenCell {
  char32_t ch = ' ';
  int fg = -1;  // PC colour number 0-15; -1 for the terminal's default
  int bg = -1;  // PC colour number 0-7; -1 for the terminal's default
  bool blink = false;
};

bool operator==(const ScreenCell& a, const ScreenCell& b);

class PtyTerminal {
 public:
  PtyTerminal(int rows, int cols);
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // Opens the terminal with no program on it (a second terminal window);
  // gives the name of its other side, for programs to open.
  std::string Open();
  // Sends keys as if typed.
  void Type(const std::string& keys);
  // Types Ctrl-C and waits until the terminal has acted on it: it has sent
  // SIGINT and dropped the output not read yet, as a terminal does.
  void TypeInterrupt();
  // Types Ctrl-Z and waits until the terminal has acted on it, as
  // TypeInterrupt: it has sent SIGTSTP.
  void TypeSuspend();
  // Types a line and waits until the terminal holds it as the program's
  // input.
  void TypeLine(const std::string& line);
  // Reads output into the emulator until `done` holds. False when the
  // terminal closed first, or when for `patience_s` seconds nothing came
  // and no program on the terminal worked (or four times that passed in
  // all) while `done` did not hold.
  bool ReadUntil(const std::function<bool()>& done, int patience_s = kPatienceSeconds);
  // Reads until the program text `text` has arrived after byte `from` of
  // the output.
  bool ReadUntilOutput(const std::string& text, std::size_t from = 0);
  // Reads until every end of the terminal's other side has been closed,
  // calling `on_data` after each piece of output; false when for
  // `patience_s` seconds nothing came and no program on it worked.
  bool ReadToEnd(const std::function<void()>& on_data = {}, int patience_s = kPatienceSeconds);
  // Reads everything written to the terminal so far: a program that stands
  // still (at a pause, stopped) has then been read to its last byte.
  void CatchUp();
  // Writes `bytes` on the terminal as another program that shares it would
  // (the shell's lines while a job is stopped, say).
  void WriteAsAnotherProgram(const std::string& bytes);
  // Closes the terminal, as closing the terminal window does (hang-up).
  void Hangup();
  // The terminal's modes now.
  struct termios Modes() const;
  // Puts `text` on the emulator's screen as if the terminal had shown it
  // before (leftovers of earlier work, what a terminal makes of its text on
  // a resize).
  void Prefill(const std::string& text);

  // The emulator's screen, 1-based.
  ScreenCell At(int row, int col) const;
  // A row's text as UTF-8, trailing blanks removed.
  std::string Row(int row) const;
  // Rows from..to joined by '\n'.
  std::string Rows(int from, int to) const;
  bool ScreenHas(const std::string& text) const;
  int cursor_row() const;
  int cursor_col() const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // All bytes that programs sent to the terminal.
  const std::string& raw() const { return raw_; }

 protected:
  // Forks a child whose controlling terminal this is, in a session of its
  // own; gives its id, and 0 in the child.
  pid_t Fork();
  // Whether the programs whose controlling terminal this is have used the
  // processor since the last look: a program that waits for its turn on a
  // busy machine has not hung, one that sleeps for ever does not work.
  bool AtWork();
  // Changes the size of the terminal, as a user resizing the window does;
  // with `emulator`, the emulator's too (otherwise what it shows is what was
  // drawn before).
  void SetSize(int rows, int cols, bool emulator);
  // Waits up to `timeout_ms` for output (and for `also`, when not negative,
  // to become readable) and reads one piece of it into the emulator.
  enum class Got { kData, kStatus, kNothing, kClosed, kAlso };
  Got ReadOnce(int timeout_ms, int also = -1);
  // The clock of a wait for the programs on the terminal: it starts again
  // whenever output comes or one of them works, and runs out after
  // `seconds` without either.
  class Patience {
   public:
    explicit Patience(PtyTerminal& term, int seconds = kPatienceSeconds);
    // Takes what a read gave; true once the wait has run out.
    bool RunOut(Got got);

   private:
    PtyTerminal* term_;
    int seconds_;
    std::chrono::steady_clock::time_point last_news_, next_look_;
  };
  int master() const { return master_; }

 private:
  // Types `key` and waits until the terminal has sent its signal.
  void TypeSignalKey(const char* key);

  int rows_, cols_;
  VTerm* vt_;
  VTermScreen* screen_;
  int master_ = -1;
  int other_side_ = -1;            // held open by Open(), so that the terminal stays up
  unsigned long long device_ = 0;  // the other side's device number
  unsigned long long work_ = 0;    // the processor time of its programs, last seen
  std::string raw_;
};

// The PC colour number that an ANSI palette index stands for.
int PcColorFromAnsi(int ansi);

// How many cells differ between the screens of two terminals of one size.
int CellsThatDiffer(const PtyTerminal& a, const PtyTerminal& b);
