#include "console/terminal_renderer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/cp437.h"
#include "platform/wait.h"

namespace {

// PC colour numbers in the order of the ANSI colour numbers' bits: the PC puts
// blue in bit 0 and red in bit 2, ANSI the other way round.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

}  // namespace

std::string AttributeSgr(std::uint8_t attr) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  std::string s = "\x1b[0;";
  if (attr & 0x80) s += "5;";
  AppendNumber(s, fg < 8 ? 30 + kPcToAnsi[fg] : 90 + kPcToAnsi[fg - 8]);
  s += ';';
  AppendNumber(s, 40 + kPcToAnsi[bg]);
  s += 'm';
  return s;
}

TerminalRenderer::TerminalRenderer(int fd, const ScreenModel& model)
    : fd_(fd),
      shown_(static_cast<std::size_t>(model.cols() * model.rows())),
      row_known_(static_cast<std::size_t>(model.rows()), false),
      cols_(model.cols()),
      shown_cols_(model.cols()),
      shown_rows_(model.rows()) {
  out_.reserve(16384);
}

void TerminalRenderer::MoveTo(int col, int row) {
  if (col == term_col_ && row == term_row_) return;
  out_ += "\x1b[";
  AppendNumber(out_, row);
  out_ += ';';
  AppendNumber(out_, col);
  out_ += 'H';
  term_col_ = col;
  term_row_ = row;
}

void TerminalRenderer::Forget() {
  row_known_.assign(row_known_.size(), false);
  term_col_ = term_row_ = 0;
  term_attr_ = -1;
  redraw_all_ = true;
}

void TerminalRenderer::Redraw(int cols, int rows) {
  shown_cols_ = std::min(cols_, cols);
  shown_rows_ = std::min(static_cast<int>(row_known_.size()), rows);
  clear_all_ = true;
}

void TerminalRenderer::ClearTerminal() {
  // The colours are reset first, so that the erase leaves the terminal's own
  // blank beyond the model's cells, whatever colour was selected.
  out_ += "\x1b[0m\x1b[H\x1b[2J";
  term_col_ = term_row_ = 1;
  term_attr_ = -1;
  row_known_.assign(row_known_.size(), false);
  redraw_all_ = true;
}

void TerminalRenderer::Render(ScreenModel& model) {
  ScreenModel::Damage damage = model.TakeDamage();
  if (damage.cleared || clear_all_) {
    ClearTerminal();
    clear_all_ = false;
  }
  if (redraw_all_) {
    damage.first = 1;
    damage.last = model.rows();
    redraw_all_ = false;
  }
  for (int row = damage.first; row <= std::min(damage.last, shown_rows_); ++row) {
    bool known = row_known_[static_cast<std::size_t>(row - 1)];
    row_known_[static_cast<std::size_t>(row - 1)] = true;
    for (int col = 1; col <= shown_cols_; ++col) {
      const Cell& cell = model.At(col, row);
      Cell& shown = shown_[static_cast<std::size_t>((row - 1) * cols_ + col - 1)];
      if (known && shown == cell) continue;
      MoveTo(col, row);
      if (cell.attr != term_attr_) {
        out_ += AttributeSgr(cell.attr);
        term_attr_ = cell.attr;
      }
      char utf8[3];
      out_.append(utf8, EncodeUtf8(Cp437ToUnicode(cell.ch), utf8));
      shown = cell;
      // Writing the last column shown leaves the terminal waiting to wrap:
      // its cursor position is then not known.
      term_col_ = col < shown_cols_ ? col + 1 : 0;
    }
  }
  out_.append(static_cast<std::size_t>(damage.bells), '\a');
  MoveTo(std::min(model.cursor_col(), shown_cols_), std::min(model.cursor_row(), shown_rows_));
  Flush();
}

void TerminalRenderer::Flush() {
  std::size_t done = 0;
  while (done < out_.size()) {
    ssize_t n = write(fd_, out_.data() + done, out_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A full terminal is waited for in slices; a run that has left the
    // foreground meanwhile drops the rest (it redraws on coming back).
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (AwaitTerminalRoom(fd_, kWaitSliceMs)) continue;
      break;
    }
    if (n <= 0) {
      // The terminal has gone (hang-up): the model goes on without it.
      fd_ = -1;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  out_.clear();
}
