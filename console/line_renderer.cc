/*
 * Turns console output into UTF-8 lines. Put stores code page 437 bytes in a row of cells, and
 * EndRow trims, encodes and sends that row once a line feed or the last column completes it.
 * Between calls the cells from used_ on are blank and col_ stays below width_, which keeps each
 * store inside row_.
 */
#include "console/line_renderer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/cp437.h"

LineRenderer::LineRenderer(int fd) : fd_(fd) { std::fill_n(row_, kMaxWidth, ' '); }

void LineRenderer::Restart(int width) {
  width_ = std::clamp(width, 1, kMaxWidth);
  std::fill_n(row_, used_, ' ');
  used_ = 0;
  col_ = 0;
  held_empty_ = 0;
}

void LineRenderer::MoveTo(int col) { col_ = std::clamp(col - 1, 0, width_ - 1); }

void LineRenderer::Put(std::uint8_t c) {
  switch (c) {
    case 7:
      return;
    case 8:
      if (col_ > 0) --col_;
      return;
    case 13:
      col_ = 0;
      return;
    case 10:
      EndRow();
      return;
    default:
      row_[col_] = c;
      used_ = std::max(used_, col_ + 1);
      if (++col_ >= width_) {
        // The column goes back here because EndRow leaves col_ alone: after a bare line feed
        // "ab\ncd" gives "ab" and then "  cd".
        col_ = 0;
        EndRow();
      }
  }
}

void LineRenderer::Finish() {
  if (used_ > 0) EndRow();
}

void LineRenderer::FinishNow() {
  // Stays set, so a full descriptor takes Send to its last branch, which drops this and later
  // output.
  no_wait_ = true;
  Finish();
}

void LineRenderer::EndRow() {
  int length = used_;
  while (length > 0 && row_[length - 1] == ' ') --length;
  if (length == 0) {
    ++held_empty_;
  } else {
    static const char kEmpty[] = "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n";
    for (; held_empty_ > 0; held_empty_ -= std::min<int>(held_empty_, sizeof kEmpty - 1)) {
      Send(kEmpty, static_cast<std::size_t>(std::min<int>(held_empty_, sizeof kEmpty - 1)));
    }
    // A code page 437 character takes at most three bytes in UTF-8; the extra byte is the line
    // feed.
    char line[kMaxWidth * 3 + 1];
    std::size_t size = 0;
    for (int i = 0; i < length; ++i) size += EncodeUtf8(Cp437ToUnicode(row_[i]), line + size);
    line[size++] = '\n';
    Send(line, size);
  }
  std::fill_n(row_, used_, ' ');
  used_ = 0;
}

void LineRenderer::Send(const char* data, std::size_t size) {
  while (fd_ >= 0 && size > 0) {
    ssize_t n = write(fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !no_wait_) {
      struct pollfd p = {fd_, POLLOUT, 0};
      poll(&p, 1, -1);
    } else {
      // Closed, a reader that has gone, a full disk: the run goes on without
      // its report.
      fd_ = -1;
    }
  }
}
