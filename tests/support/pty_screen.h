// Runs the real binary on a pseudo-terminal and reads what a terminal would
// show through libvterm, a real terminal emulator.
#pragma once

#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/pause_channel.h"
#include "tests/support/pty_terminal.h"
#include "tests/support/run_morvex.h"

class PtyScreen : public PtyTerminal {
 public:
  PtyScreen(int rows, int cols) : PtyTerminal(rows, cols) {}

  // Runs the binary to its end. `on_output`, when given, is called after each
  // piece of output has reached the emulator; it may call Type() or Signal().
  // With options.pause_at, `on_pause` is called at each pause with its number
  // (from 1), and the program goes on when it returns. Output is read as it
  // comes until the next-to-last pause, up to that pause; from there to the
  // last pause it is left unread, so that the terminal still holds it at the
  // last pause (keep that part well under what a pseudo-terminal holds, some
  // 19 KB on Linux 6); it is read afterwards. A
  // program that stops after the last pause (options.as_job: one that
  // paused) is continued, and counted in stops(); one that shows nothing and
  // does not end for kPatienceSeconds has hung, and is killed.
  RunResult Run(const RunOptions& options, const std::function<void(PtyScreen&)>& on_output = {},
                const std::function<void(PtyScreen&, int)>& on_pause = {});

  // A signal to the program (at a pause, to the process that paused: the
  // program, also when a shell started it).
  void Signal(int sig);
  // At a pause: lets the program take the signals sent so far, and waits
  // until it stands at its pause again. False when a signal ended it.
  bool Settle();
  // At a pause: waits until the program has stopped (a signal it took on
  // the way has stopped it), reading what it writes meanwhile. False when it
  // ended instead, or did neither for kPatienceSeconds.
  bool WaitStopped();
  // At a pause: lets the program go on from it at once, and waits until it
  // has stopped (a stop it had noted takes effect at its next look at the
  // terminal), as WaitStopped.
  bool GoOnUntilStopped();
  // Changes the terminal's size, as a user resizing the window does; the
  // emulator takes the new size too unless `emulator_too` is false (a
  // terminal that reports a size it does not show).
  void Resize(int rows, int cols, bool emulator_too = true) { SetSize(rows, cols, emulator_too); }

  // How often the program stopped after its last pause.
  int stops() const { return stops_; }
  // At a pause: the process that paused (the program, also when a shell
  // started it).
  pid_t paused_pid() const { return paused_pid_; }
  // The terminal's modes after the run.
  const struct termios& modes_after() const { return modes_after_; }

 private:
  // Waits for the program's next pause, reading what it draws meanwhile.
  pid_t WaitReading(PauseChannel& channel, pid_t child);
  // Looks whether the program has stopped (then true) or ended (kept for
  // the end of the run), without waiting.
  bool LookForStop();

  int pid_ = -1;
  int paused_pid_ = -1;   // the paused process, during a pause
  bool gone_on_ = false;  // the program has gone on from its pause already
  int job_ = -1;          // the run, as_job, once a pause has named it
  PauseChannel* channel_ = nullptr;
  int stops_ = 0;
  bool ended_ = false;
  int end_status_ = 0;
  struct termios modes_after_ = {};
};
