// The text screen as data: cells of a code page 437 byte and an attribute, an
// output window, a cursor and a current attribute. No I/O: a renderer shows
// the model and asks it what changed since it last looked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

class ScreenModel {
 public:
  ScreenModel(int cols, int rows, std::uint8_t attr);

  int cols() const { return cols_; }
  int rows() const { return rows_; }
  // Screen coordinates, 1-based.
  const Cell& At(int col, int row) const { return cells_[Index(col, row)]; }
  int cursor_col() const { return cur_col_; }
  int cursor_row() const { return cur_row_; }
  std::uint8_t attr() const { return attr_; }
  int win_left() const { return win_left_; }
  int win_top() const { return win_top_; }
  int win_right() const { return win_right_; }
  int win_bottom() const { return win_bottom_; }

  // The console operations. Columns and rows of MoveCursor and CursorRow are
  // relative to the window; SetWindow takes screen cells.
  void ClearScreen();
  void SetWindow(int left, int top, int right, int bottom);
  void MoveCursor(int col, int row);
  int CursorRow() const { return cur_row_ - win_top_ + 1; }
  void SetTextColor(int color);
  void SetTextBackground(int color);
  void WriteChar(std::uint8_t c);
  void WriteLine();
  // Copies (character, attribute) byte pairs to the screen from its first
  // cell on, row after row; window, attribute and cursor untouched.
  void CopyToScreen(const std::uint8_t* cells, std::size_t length);

  // What changed since the last call: the rows from `first` to `last`
  // (screen rows; first > last when none), the bells sounded, and whether the
  // whole screen was cleared.
  struct Damage {
    int first;
    int last;
    int bells;
    bool cleared;
  };
  Damage TakeDamage();

 private:
  std::size_t Index(int col, int row) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(cols_) +
           static_cast<std::size_t>(col - 1);
  }
  void Touch(int first, int last);
  void LineFeed();
  void BlankRow(int row);

  int cols_;
  int rows_;
  std::vector<Cell> cells_;
  std::uint8_t attr_;
  int win_left_ = 1, win_top_ = 1, win_right_, win_bottom_;
  int cur_col_ = 1, cur_row_ = 1;
  int damage_first_;
  int damage_last_ = 0;
  int bells_ = 0;
  bool cleared_ = false;
};
