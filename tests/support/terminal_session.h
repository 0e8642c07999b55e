// A pseudo-terminal with a real terminal emulator (libvterm) on its master
// side, for trying the program the way a user at a terminal does: through an
// interactive shell with job control, nohup, Ctrl-Z and resizes.
//
// The test decides when the terminal's output is read. A program that draws
// on the terminal blocks once the pseudo-terminal's buffer is full, so a key
// or a signal sent while the test is not reading lands while that program is
// still running, however fast the machine. A run started with Pausing()
// stops at known articles until the test lets it go on.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/patience.h"
#include "tests/support/pause_channel.h"
#include "tests/support/pty_terminal.h"
#include "tests/support/run_morvex.h"

class TerminalSession : public PtyTerminal {
 public:
  TerminalSession(int rows, int cols);
  ~TerminalSession();

  // Starts `argv` on the terminal (its controlling terminal, in a session of
  // its own) in `cwd`, with the environment of the test plus `env` (the
  // entries of `env` win).
  void Start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             const std::vector<std::string>& env = {});
  // An interactive bash without start-up files, prompt "$ ".
  void StartShell(const std::filesystem::path& cwd);

  // Reads output into the emulator until `done` holds; false if the
  // terminal closed first, or nothing came for `patience_s` seconds.
  bool ReadUntil(const std::function<bool(const TerminalSession&)>& done,
                 int patience_s = kPatienceSeconds);
  // Changes the size of the terminal and of the emulator, as a user
  // resizing the window does.
  void Resize(int rows, int cols) { SetSize(rows, cols, true); }
  // Waits for the started program and tells how it ended.
  RunResult Wait();

  // A shell word for a command that runs the binary as `morvex` would, but
  // pausing before the calls `at` of `point` (as RunOptions::pause_at):
  // typed at the shell, the run stops there until Release().
  std::string Pausing(const std::vector<int>& at, const std::string& point = "article");
  // Reads the terminal until a run started through Pausing() stands at its
  // next pause; gives the paused process, or 0 when it ended first. Throws
  // when it reached none for kPatienceSeconds.
  pid_t WaitForPause();
  // Lets the paused run go on.
  void Release();

  // The started program's process.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::filesystem::path scratch_;  // the pause socket and the pausing command
  std::unique_ptr<PauseChannel> channel_;
};

// Waits (up to `timeout_s`) until `path` exists and holds a whole line;
// gives its content, or "" on time-out.
std::string WaitForLine(const std::filesystem::path& path, int timeout_s = kPatienceSeconds);
