// The controlling terminal, shared with the shell and its jobs, and its one
// owner. Only the owner knows whether the terminal is ours (taken: echo off,
// drawn on), the modes to hand back and where the last frame left the
// cursor, and only it decides what a stop, a continue, a resize and the end
// of the run do to the terminal. The signals only note what came
// (platform/signals.h); the owner acts on the notes when the console shows
// the screen. It touches the terminal only while the run's process group is
// the terminal's foreground group.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <optional>

#include "console/screen_model.h"
#include "console/terminal_renderer.h"

// What the owner asks of the system: the terminal's calls and the process's
// job control. The program's is TtySystem (console/tty_system.h); a test
// puts its own in its place. fd, InForeground and SetModes must be
// async-signal-safe (the crash path).
class TerminalSystem {
 public:
  // The terminal's descriptor; -1 when there is no terminal to draw on.
  virtual int fd() const = 0;
  // Whether the run's process group is the terminal's foreground group.
  virtual bool InForeground() const = 0;
  // The size the terminal reports; false when it reports none.
  virtual bool Size(int* cols, int* rows) const = 0;
  // Whether standard error is this very terminal.
  virtual bool ErrorIsTerminal() const = 0;
  virtual bool GetModes(struct termios* modes) const = 0;
  // At once, or with `drain` once what was written has gone out.
  virtual void SetModes(const struct termios& modes, bool drain) = 0;
  // Drops what was typed and not read yet.
  virtual void DiscardInput() = 0;
  // What the job-control signals noted since the last look, and the stop
  // itself (returns once the process has been continued).
  virtual bool TakeSuspendRequest() = 0;
  virtual bool TakeContinued() = 0;
  virtual bool TakeResized() = 0;
  virtual void Suspend() = 0;

 protected:
  ~TerminalSystem() = default;
};

struct TerminalInfo {
  bool drawable = false;  // there is a terminal to draw on
  int cols = 80;          // the screen: 80 columns at most, 80 by 25 without one
  int rows = 25;
  bool foreground = false;         // the run started in the foreground
  bool error_on_terminal = false;  // standard error is this terminal
};

class Terminal {
 public:
  explicit Terminal(TerminalSystem& system) : system_(system) {}
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // What the terminal is like at start; touches nothing.
  TerminalInfo Look() const;
  // From now on the terminal, if there is one to draw on, shows `model`.
  void Attach(const ScreenModel& model);

  // Brings the terminal up to date with the model, acting first on what the
  // signals noted. A request to suspend hands a taken terminal back (colours
  // reset, the cursor placed where the last frame left it and its line
  // ended, the modes restored) and stops the run; one that comes during the
  // frame waits for its end, so that the terminal is handed back between two
  // escape sequences. A run in the foreground takes the terminal (echo off)
  // and draws the whole screen when it was not ours, after a continue (it
  // may have been stopped from outside, and the shell has drawn since) and
  // after a resize; otherwise only what changed. A run that is not in the
  // foreground lets the terminal go without touching it, and what changes
  // meanwhile is drawn afresh on coming back.
  void Show(ScreenModel& model);

  // After a break: the terminal may have dropped output in flight, so the
  // next frame draws every cell again; typed-ahead input is dropped.
  void Forget();
  void DiscardInput();

  // Whether the run, now in the background, may write a line to its
  // standard error, this very terminal, for the user to see: only when the
  // terminal's tostop is clear (SIGTTOU is blocked, so the kernel would let
  // the write through even then).
  bool MayWriteFromBackground() const;

  // The end of the run: hands a taken terminal back, colours reset and
  // modes restored, leaving the screen and the cursor as they are.
  // Async-signal-safe (the crash path takes it too).
  void HandBack() { GiveBack(false); }

 private:
  bool ReadSize(int* cols, int* rows) const;
  void Frame(ScreenModel& model);
  void Take();
  void GiveBack(bool end_line);
  void Write(const char* data, std::size_t size);

  TerminalSystem& system_;
  std::optional<TerminalRenderer> renderer_;
  // Read by the crash path, which may interrupt any of the rest.
  struct termios saved_modes_ = {};
  volatile sig_atomic_t modes_saved_ = 0;
  volatile sig_atomic_t taken_ = 0;
  volatile sig_atomic_t cursor_col_ = 1;
  volatile sig_atomic_t cursor_row_ = 1;
};
