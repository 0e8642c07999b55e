// A pseudo-terminal with a real terminal emulator (libvterm) on its master
// side, for trying the program the way a user at a terminal does: through an
// interactive shell with job control, nohup, Ctrl-Z and resizes.
//
// The test decides when the terminal's output is read. A program that draws
// on the terminal blocks once the pseudo-terminal's buffer is full, so a key
// or a signal sent while the test is not reading lands while that program is
// still running, however fast the machine.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/pty_screen.h"

class TerminalSession {
 public:
  TerminalSession(int rows, int cols);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Starts `argv` on the terminal (its controlling terminal, in a session of
  // its own) in `cwd`, with the environment of the test plus `env` (the
  // entries of `env` win).
  void Start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             const std::vector<std::string>& env = {});
  // An interactive bash without start-up files, prompt "$ ".
  void StartShell(const std::filesystem::path& cwd);

  // Sends keys as if typed.
  void Type(const std::string& keys);
  // Reads output into the emulator until `done` holds; false if the
  // terminal closed or `timeout_s` passed first.
  bool ReadUntil(const std::function<bool(const TerminalSession&)>& done, int timeout_s = 120);
  // Reads until the program text `text` has arrived after byte `from` of
  // the output.
  bool ReadUntilOutput(const std::string& text, std::size_t from = 0, int timeout_s = 120);
  // Reads until every end of the terminal's slave side has been closed.
  bool ReadToEnd(int timeout_s = 120);
  // Changes the size of the terminal and of the emulator, as a user
  // resizing the window does.
  void Resize(int rows, int cols);
  // Closes the terminal, as closing the terminal window does (hang-up).
  void Hangup();
  // Waits for the started program and tells how it ended.
  RunResult Wait();

  // The emulator's screen, 1-based.
  ScreenCell At(int row, int col) const;
  std::string Row(int row) const;
  bool ScreenHas(const std::string& text) const;
  int cursor_row() const;
  int cursor_col() const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // The started program's process.
  pid_t pid() const { return pid_; }
  // Everything the terminal has sent so far.
  const std::string& raw() const { return raw_; }
  // The terminal's modes now.
  struct termios Modes() const;
  // Puts `text` on the emulator's screen as if the terminal had shown it
  // before (leftovers of earlier work).
  void Prefill(const std::string& text);

 private:
  int rows_, cols_;
  struct VTerm* vt_;
  struct VTermScreen* screen_;
  int master_ = -1;
  pid_t pid_ = -1;
  std::string raw_;
};

bool operator==(const ScreenCell& a, const ScreenCell& b);

// Waits (up to `timeout_s`) until `path` exists and holds a whole line;
// gives its content, or "" on time-out.
std::string WaitForLine(const std::filesystem::path& path, int timeout_s = 120);

// A shell word that stands for `text` exactly.
std::string ShellQuote(const std::string& text);
