// The console services: all screen output of the program goes through these,
// straight to the terminal (never standard output). Columns and rows are
// 1-based and relative to the current window. Writes do not fail. What the
// signals noted is acted on with the next write that shows: a stop, a
// continue or a resize before the screen is brought up to date, a break at
// the end of the next write of text: that write shows it ("^C" for a user's
// break) and throws ConsoleBreak, which the driver catches to end the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/pstring.h"

// Thrown by the write of text that showed a break: the run is to end with
// the break's exit code. The console ends nothing itself.
struct ConsoleBreak {};

// Sets up the console before the program's first step: the window is the
// whole screen and the attribute light grey on black. Without a terminal to
// draw on the window's text is shown nowhere, or with `verbose` as plain
// lines on standard error.
void ConsoleInit(bool verbose = false);

void ClearScreen();
void SetWindow(int left, int top, int right, int bottom);
void MoveCursor(int col, int row);
int CursorRow();
void SetTextColor(int color);
void SetTextBackground(int color);
void WriteText(const PString& text);
void WriteText(char c);
void WriteLine();
void CopyToScreen(const std::uint8_t* cells, std::size_t length);

// Writes `text` and a line end, as WriteText and WriteLine do, for a line
// the user must see however the run goes on: a run whose window is shown
// nowhere, and a run in the background whose standard error is the
// terminal, write it to standard error too, as a plain line.
void WriteFailureLine(const PString& text);

// Whether the window's text is shown nowhere: no terminal to draw on, and
// no plain report asked for.
bool ConsoleQuiet();

// Writes `text` as a plain line to standard error when the run has no
// screen (quiet, or with the plain report), and nowhere else: a line that
// is no part of the window.
void WriteUnshownLine(const PString& text);

// Acts on what the job-control signals noted (a stop, a continue, a resize)
// without writing anything: for the stretches of a run that show nothing
// new (a flush, the chunks of one long article), so that a Ctrl-Z stops the
// run there too. A break still waits for the next write of text.
void ConsoleRefresh();

// The console's part of the way out: the plain report writes its unfinished
// row, and the terminal is handed back as it was.
void ConsoleExit();
