// Shows the output window's text as plain lines, for a run without a screen:
// what the console writes, one window row after another, as UTF-8 without
// colours, cursor movement or bells, each row written once it is complete.
// Fed with the console's operations rather than the cells, so that rows
// scrolled out of the window are not lost.
#pragma once

#include <cstddef>
#include <cstdint>

class LineRenderer {
 public:
  // Writes to `fd`, which it does not own.
  explicit LineRenderer(int fd);

  // A cleared screen or a new window of `width` columns: what was written
  // before (the banner) is no part of the window's text.
  void Restart(int width);
  // The cursor to column `col` (1-based) of the row being written.
  void MoveTo(int col);
  // A character as the window takes it: 7 sounds nothing here, 8, 13 and 10
  // move, others fill a cell, a row ending after its last column.
  void Put(std::uint8_t c);
  // Writes the row being written, if it holds anything; waits for a
  // standard error that takes no more for now.
  void Finish();
  // The same on the crash path: async-signal-safe, and never waits (what
  // the descriptor does not take at once is dropped).
  void FinishNow();

 private:
  static constexpr int kMaxWidth = 256;

  void EndRow();
  void Send(const char* data, std::size_t size);

  int fd_;
  int width_ = 80;
  std::uint8_t row_[kMaxWidth];
  int used_ = 0;  // cells of row_ written since it was last blank
  int col_ = 0;   // 0-based
  // Empty rows are held back until a row with text follows, so that the
  // window's empty start and end give no empty lines.
  int held_empty_ = 0;
  // Set on the crash path: a write that would wait is given up.
  volatile bool no_wait_ = false;
};
