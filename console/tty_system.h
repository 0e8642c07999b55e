// The controlling terminal's system calls and the process's job control, as
// the terminal's owner (console/terminal.h) asks for them.
#pragma once

#include <sys/types.h>

#include "console/terminal.h"

class TtySystem final : public TerminalSystem {
 public:
  // Opens /dev/tty, when TERM names a terminal that can draw (set, not
  // empty, not "dumb"), without changing anything on it.
  TtySystem();

  int fd() const override { return fd_; }
  bool InForeground() const override;
  bool Size(int* cols, int* rows) const override;
  bool ErrorIsTerminal() const override { return error_on_terminal_; }
  bool GetModes(struct termios* modes) const override;
  void SetModes(const struct termios& modes, bool drain) override;
  void DiscardInput() override;
  bool TakeSuspendRequest() override;
  bool TakeContinued() override;
  bool TakeResized() override;
  void Suspend() override;

 private:
  int fd_ = -1;
  // The run's process group: fixed once the program runs (only a parent may
  // move a child, and only until it has executed a program).
  pid_t own_group_ = 0;
  bool error_on_terminal_ = false;
};
