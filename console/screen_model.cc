/*
 * Applies console output to a grid of cells and records which rows changed. Writing, clearing,
 * scrolling and copying widen one row range through Touch, and TakeDamage hands that range over
 * and empties it. The window and cursor are kept as 1-based screen cells, and out-of-range
 * requests are dropped whole, so the cursor stays inside the window.
 */
#include "console/screen_model.h"

#include <algorithm>
#include <cstring>

ScreenModel::ScreenModel(int cols, int rows, std::uint8_t attr)
    : cols_(cols),
      rows_(rows),
      cells_(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows)),
      attr_(attr),
      win_right_(cols),
      win_bottom_(rows),
      damage_first_(rows + 1) {}

// Keeps a single range: touching rows 2 and 20 reports 2 to 20, the untouched rows between
// included.
void ScreenModel::Touch(int first, int last) {
  damage_first_ = std::min(damage_first_, first);
  damage_last_ = std::max(damage_last_, last);
}

ScreenModel::Damage ScreenModel::TakeDamage() {
  Damage d{damage_first_, damage_last_, bells_, cleared_};
  // The empty range is inverted, so the next Touch replaces both ends through min and max.
  damage_first_ = rows_ + 1;
  damage_last_ = 0;
  bells_ = 0;
  cleared_ = false;
  return d;
}

void ScreenModel::BlankRow(int row) {
  Cell blank{' ', attr_};
  std::fill_n(&cells_[Index(win_left_, row)], win_right_ - win_left_ + 1, blank);
}

void ScreenModel::ClearScreen() {
  for (int row = win_top_; row <= win_bottom_; ++row) BlankRow(row);
  Touch(win_top_, win_bottom_);
  // A smaller window must not set this, because the renderer answers it by erasing the whole
  // terminal.
  if (win_left_ == 1 && win_top_ == 1 && win_right_ == cols_ && win_bottom_ == rows_) {
    cleared_ = true;
  }
  cur_col_ = win_left_;
  cur_row_ = win_top_;
}

void ScreenModel::SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > cols_ || bottom > rows_ || left > right || top > bottom) {
    return;
  }
  win_left_ = left;
  win_top_ = top;
  win_right_ = right;
  win_bottom_ = bottom;
  cur_col_ = left;
  cur_row_ = top;
}

void ScreenModel::MoveCursor(int col, int row) {
  int screen_col = win_left_ + col - 1;
  int screen_row = win_top_ + row - 1;
  if (col < 1 || row < 1 || screen_col > win_right_ || screen_row > win_bottom_) return;
  cur_col_ = screen_col;
  cur_row_ = screen_row;
}

void ScreenModel::SetTextColor(int color) {
  attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (color & 0x0F));
}

void ScreenModel::SetTextBackground(int color) {
  // Bit 7 survives here, while SetTextColor drops it.
  attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((color & 0x07) << 4));
}

void ScreenModel::LineFeed() {
  if (cur_row_ < win_bottom_) {
    ++cur_row_;
    return;
  }
  // Only the window scrolls; its new last row is blank.
  std::size_t width = static_cast<std::size_t>(win_right_ - win_left_ + 1);
  // Top to bottom, so each row is read before it is overwritten. A one-row window skips the loop
  // and is only blanked.
  for (int row = win_top_; row < win_bottom_; ++row) {
    std::memmove(&cells_[Index(win_left_, row)], &cells_[Index(win_left_, row + 1)],
                 width * sizeof(Cell));
  }
  BlankRow(win_bottom_);
  Touch(win_top_, win_bottom_);
}

void ScreenModel::WriteChar(std::uint8_t c) {
  switch (c) {
    case 7:
      ++bells_;
      return;
    case 8:
      if (cur_col_ > win_left_) --cur_col_;
      return;
    case 13:
      cur_col_ = win_left_;
      return;
    case 10:
      LineFeed();
      return;
    default:
      cells_[Index(cur_col_, cur_row_)] = Cell{c, attr_};
      Touch(cur_row_, cur_row_);
      // Wraps at once, so filling the window's last cell already scrolls it.
      if (++cur_col_ > win_right_) {
        cur_col_ = win_left_;
        LineFeed();
      }
  }
}

void ScreenModel::WriteLine() {
  WriteChar(13);
  WriteChar(10);
}

void ScreenModel::CopyToScreen(const std::uint8_t* cells, std::size_t length) {
  // An odd last byte and pairs beyond the screen are ignored.
  std::size_t count = std::min(length / 2, cells_.size());
  for (std::size_t i = 0; i < count; ++i) cells_[i] = Cell{cells[2 * i], cells[2 * i + 1]};
  if (count > 0) Touch(1, static_cast<int>((count - 1) / static_cast<std::size_t>(cols_)) + 1);
}
