// The console services: all screen output of the program goes through these,
// straight to the terminal (never standard output). Columns and rows are
// 1-based and relative to the current window. Writes do not fail; a user
// break is acted on at the end of the next write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/pstring.h"

class ScreenModel;

// Sets up the console before the program's first step: the window is the
// whole screen and the attribute light grey on black.
void ConsoleInit();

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

// The console's screen, for whoever needs to look at it.
const ScreenModel& ConsoleScreen();
