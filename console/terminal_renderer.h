// Shows a ScreenModel on a terminal: sends only the cells that changed since
// the last frame, as UTF-8 with SGR colours, and leaves the terminal's cursor
// where the model's is.
#pragma once

#include <string>
#include <vector>

#include "console/screen_model.h"

// The SGR sequence ("\x1b[...m") that selects a PC text attribute.
std::string AttributeSgr(std::uint8_t attr);

class TerminalRenderer {
 public:
  // Draws on `fd`, which it does not own.
  TerminalRenderer(int fd, const ScreenModel& model);

  // Sends what changed in the model since the last call, in one write.
  void Render(ScreenModel& model);

  // Forgets what the terminal shows, so that the next frame draws every cell
  // again: after a Ctrl-C the terminal may have discarded output in flight.
  void Forget();

 private:
  void MoveTo(int col, int row);
  void Flush();

  int fd_;
  std::vector<Cell> shown_;      // what the terminal shows
  std::vector<bool> row_known_;  // rows drawn at least once
  bool redraw_all_ = false;
  int cols_;
  // The terminal's cursor and attribute as far as they are known
  // (col 0: unknown, as after writing the last column).
  int term_col_ = 0, term_row_ = 0;
  int term_attr_ = -1;
  std::string out_;
};
