/*
 * Drives the model through its public operations and checks cells, cursor, attribute and damage.
 * Most tests set a window smaller than the screen, so that a mix-up of window and screen
 * coordinates, or a change outside the window, shows up. Write feeds text byte by byte through
 * WriteChar, control characters included, and RowText reads a screen row back.
 */
#include "console/screen_model.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace {

void Write(ScreenModel& m, const std::string& text) {
  for (char c : text) m.WriteChar(static_cast<std::uint8_t>(c));
}

// Trailing spaces are trimmed, so a blank row reads as "" whatever its attributes; tests that care
// about colour look at the cells through At.
std::string RowText(const ScreenModel& m, int row) {
  std::string s;
  for (int col = 1; col <= m.cols(); ++col) s += static_cast<char>(m.At(col, row).ch);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(ScreenModel, FillingTheLastColumnMovesToTheNextRowAtOnce) {
  ScreenModel m(80, 25, 0x07);
  m.SetWindow(1, 13, 80, 25);
  // The 80th dot wraps the cursor to row 14, so the line end that follows moves on from there to
  // row 15.
  Write(m, std::string(80, '.'));
  EXPECT_EQ(m.cursor_row(), 14);
  EXPECT_EQ(m.cursor_col(), 1);
  m.WriteLine();
  EXPECT_EQ(m.cursor_row(), 15) << "a line end after 80 dots leaves an empty row";
  EXPECT_EQ(RowText(m, 14), "");
}

TEST(ScreenModel, OnlyTheWindowScrollsAndItsNewRowTakesTheCurrentAttribute) {
  ScreenModel m(80, 25, 0x07);
  m.MoveCursor(1, 1);
  Write(m, "banner");
  m.SetWindow(1, 13, 80, 25);
  m.SetTextColor(12);
  // The window has 13 rows, 13 to 25. The line end after line12, on row 25, is the first to
  // scroll: line0 drops out and line1 moves up to row 13.
  for (int i = 0; i < 13; ++i) {
    Write(m, "line" + std::to_string(i));
    m.WriteLine();
  }
  EXPECT_EQ(RowText(m, 1), "banner");
  EXPECT_EQ(RowText(m, 12), "");
  EXPECT_EQ(RowText(m, 13), "line1");
  EXPECT_EQ(RowText(m, 24), "line12");
  EXPECT_EQ(RowText(m, 25), "");
  EXPECT_EQ(m.At(1, 25).attr, 0x0C);
  EXPECT_EQ(m.cursor_row(), 25);
}

// A full-width line on the window's last row scrolls it as its last column
// fills; the line feed after it scrolls again. Each new last row is blank,
// every column of it, in the current attribute.
TEST(ScreenModel, LineFeedAfterAFullLastRowLeavesTheNewLastRowBlank) {
  ScreenModel m(80, 25, 0x07);
  m.SetWindow(1, 13, 80, 25);
  // Relative to the window: row 13 of it is screen row 25.
  m.MoveCursor(1, 13);
  m.SetTextColor(12);
  // The 80th character scrolls the text to row 24, and the line feed then scrolls it to row 23.
  Write(m, std::string(80, 'x'));
  m.WriteChar(10);
  EXPECT_EQ(RowText(m, 23), std::string(80, 'x'));
  for (int row : {24, 25}) {
    for (int col = 1; col <= 80; ++col) {
      EXPECT_EQ(m.At(col, row), (Cell{' ', 0x0C})) << "row " << row << ", column " << col;
    }
  }
  EXPECT_EQ(m.cursor_row(), 25);
  EXPECT_EQ(m.cursor_col(), 1);
}

TEST(ScreenModel, ControlCharacters) {
  ScreenModel m(80, 25, 0x07);
  m.SetWindow(5, 3, 20, 10);
  // X replaces a in column 5 and leaves the cursor in column 6. Of the next three backspaces only
  // the first moves, so Y replaces X.
  Write(m, "ab\b\bX\b\b\bY");
  EXPECT_EQ(m.At(5, 3).ch, 'Y') << "backspace stops at the window's first column";
  EXPECT_EQ(m.At(6, 3).ch, 'b');
  Write(m, "\rZ\n");
  EXPECT_EQ(m.At(5, 3).ch, 'Z');
  EXPECT_EQ(m.cursor_row(), 4);
  EXPECT_EQ(m.cursor_col(), 6) << "a line feed keeps the column";
  Write(m, "\a\a");
  EXPECT_EQ(m.cursor_col(), 6) << "the bell moves nothing";
  EXPECT_EQ(m.TakeDamage().bells, 2);
  Write(m, "\t");
  EXPECT_EQ(m.At(6, 4).ch, '\t') << "other control codes fill a cell";
}

TEST(ScreenModel, WindowAndCursorRequestsOutOfRangeAreIgnored) {
  ScreenModel m(80, 25, 0x07);
  m.SetWindow(1, 13, 80, 25);
  // In turn: left below 1, right past column 80, bottom past row 25, left beyond right, top beyond
  // bottom.
  for (auto [l, t, r, b] :
       {std::array{0, 1, 80, 25}, std::array{1, 13, 81, 25}, std::array{1, 13, 80, 26},
        std::array{10, 13, 9, 25}, std::array{1, 14, 80, 13}}) {
    m.SetWindow(l, t, r, b);
    EXPECT_EQ(m.win_top(), 13);
    EXPECT_EQ(m.win_right(), 80);
  }
  // Accepted, landing on screen column 3, row 14. The three requests after it each miss the window
  // and must leave the cursor there.
  m.MoveCursor(3, 2);
  m.MoveCursor(81, 1);
  m.MoveCursor(1, 14);
  m.MoveCursor(0, 1);
  EXPECT_EQ(m.cursor_col(), 3);
  EXPECT_EQ(m.cursor_row(), 14);
  EXPECT_EQ(m.CursorRow(), 2);

  ScreenModel narrow(40, 25, 0x07);
  narrow.SetWindow(1, 13, 80, 25);
  EXPECT_EQ(narrow.win_top(), 1) << "a window wider than the screen is ignored";
}

TEST(ScreenModel, ColoursAndClear) {
  ScreenModel m(80, 25, 0x87);
  m.SetTextColor(14);
  EXPECT_EQ(m.attr(), 0x0E) << "foreground set, background kept, blink cleared";
  m.SetTextBackground(1);
  EXPECT_EQ(m.attr(), 0x1E);
  m.SetWindow(2, 2, 4, 3);
  m.ClearScreen();
  EXPECT_EQ(m.At(2, 2).attr, 0x1E);
  // This cell still has the default attribute of Cell; the constructor's 0x87 sets only the
  // current attribute.
  EXPECT_EQ(m.At(1, 1).attr, 0x07) << "only the window is cleared";
  EXPECT_EQ(m.cursor_col(), 2);
  EXPECT_EQ(m.cursor_row(), 2);
}

TEST(ScreenModel, CopyToScreenFillsCellsRowAfterRowAndTouchesNothingElse) {
  ScreenModel m(40, 25, 0x07);
  m.SetWindow(1, 13, 40, 25);
  std::uint8_t cells[2 * 50];
  // 50 cells on a 40-column screen fill row 1 and the first ten columns of row 2, so column 10 is
  // the last one copied and column 11 keeps its old attribute.
  for (int i = 0; i < 50; ++i) {
    cells[2 * i] = static_cast<std::uint8_t>('A' + i % 26);
    cells[2 * i + 1] = 0x3F;
  }
  m.CopyToScreen(cells, sizeof cells);
  EXPECT_EQ(m.At(1, 1).ch, 'A');
  EXPECT_EQ(m.At(1, 2).ch, 'A' + 40 % 26) << "on a narrow screen the image runs on";
  EXPECT_EQ(m.At(10, 2).attr, 0x3F);
  EXPECT_EQ(m.At(11, 2).attr, 0x07);
  EXPECT_EQ(m.cursor_row(), 13);
  EXPECT_EQ(m.attr(), 0x07);
  // Nothing touched a row before the copy, so the range is the copy's own: the last cell has index
  // 49, and 49 / 40 + 1 gives row 2.
  auto d = m.TakeDamage();
  EXPECT_EQ(d.first, 1);
  EXPECT_EQ(d.last, 2);
}

}  // namespace
