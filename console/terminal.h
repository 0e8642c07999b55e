// The controlling terminal, shared with the shell and its jobs: opened once
// at start; taken (keyboard echo off) only while the run's process group is
// the terminal's foreground group, and handed back as it was on a stop and on
// every way out.
#pragma once

struct TerminalInfo {
  int fd = -1;  // -1: no terminal to draw on
  int cols = 80;
  int rows = 25;
  bool foreground = false;         // the run started in the foreground
  bool error_on_terminal = false;  // standard error is this terminal
};

// Opens /dev/tty and reads its size, without changing anything on it. There
// is no terminal to draw on when TERM is unset, empty or "dumb".
TerminalInfo OpenTerminal();

// Whether the run's process group is the terminal's foreground group: only
// then may the terminal be written to or its modes changed.
bool TerminalInForeground();

// The terminal's size now; false when it cannot be read.
bool TerminalSize(int* cols, int* rows);

// Saves the terminal's modes (unless they are saved and not handed back yet)
// and turns echo off. Only in the foreground.
void TakeTerminal();

// Forgets the terminal without touching it: the run is in the background,
// and the shell has the terminal and its own modes.
void LetGoOfTerminal();

// Tells where the last frame left the terminal's cursor (1-based), so that a
// hand-back can end its line.
void NoteCursor(int col, int row);

// Hands a taken terminal back: resets the colours; when `end_line`, places
// the cursor where the last frame left it and ends its line unless it stands
// at a line start; restores the saved modes. Async-signal-safe.
void GiveBackTerminal(bool end_line);

// Discards typed-ahead input, when the terminal is taken.
void DiscardTerminalInput();

// The exit hook: hands the terminal back, leaving the screen and the cursor
// as they are. Async-signal-safe.
void RestoreTerminal(int exit_code);
