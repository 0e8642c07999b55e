// Shows a ScreenModel on a terminal: sends only the cells that changed since
// the last frame, as UTF-8 with SGR colours, and leaves the terminal's cursor
// where the model's is. Cells beyond the terminal's size are cut.
#pragma once

#include <string>
#include <vector>

#include "console/screen_model.h"

// The SGR sequence ("\x1b[...m") that selects a PC text attribute.
std::string AttributeSgr(std::uint8_t attr);

class TerminalRenderer {
 public:
  // Draws on `fd`, which it does not own; the terminal is taken to be as
  // large as the model until Redraw says otherwise.
  TerminalRenderer(int fd, const ScreenModel& model);

  // Sends what changed in the model since the last call, in one write. When
  // the whole screen was cleared, the whole terminal is cleared first,
  // columns and rows beyond the model's included.
  void Render(ScreenModel& model);

  // Forgets what the terminal shows, so that the next frame draws every cell
  // again: after a Ctrl-C the terminal may have discarded output in flight.
  void Forget();

  // The terminal now has `cols` by `rows` cells and shows something else:
  // the next frame clears it whole and draws every cell that fits.
  void Redraw(int cols, int rows);

  // False once a write has failed (the terminal has gone).
  bool alive() const { return fd_ >= 0; }

  // Where the last frame left the terminal's cursor.
  int cursor_col() const { return term_col_; }
  int cursor_row() const { return term_row_; }

 private:
  void MoveTo(int col, int row);
  void ClearTerminal();
  void Flush();

  int fd_;
  std::vector<Cell> shown_;      // what the terminal shows
  std::vector<bool> row_known_;  // rows drawn at least once
  bool redraw_all_ = false;
  bool clear_all_ = false;
  int cols_;
  // The part of the model that the terminal can show.
  int shown_cols_, shown_rows_;
  // The terminal's cursor and attribute as far as they are known
  // (col 0: unknown, as after writing the last column).
  int term_col_ = 0, term_row_ = 0;
  int term_attr_ = -1;
  std::string out_;
};
