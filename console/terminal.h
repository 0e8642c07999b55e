// The controlling terminal: opened once at start, keyboard echo off while the
// program runs, modes and colours restored on every way out.
#pragma once

struct TerminalInfo {
  int fd = -1;  // -1: no terminal, the console runs headless
  int cols = 80;
  int rows = 25;
};

// Opens /dev/tty, reads its size and turns echo off.
TerminalInfo OpenTerminal();
// Discards typed-ahead input.
void DiscardTerminalInput();
// Restores the modes saved by OpenTerminal and resets the colours; leaves the
// screen and the cursor as they are. Async-signal-safe.
void RestoreTerminal(int exit_code);
