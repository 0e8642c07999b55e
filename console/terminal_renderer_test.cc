#include "console/terminal_renderer.h"

#include <fcntl.h>
#include <unistd.h>
#include <vterm.h>

#include <string>

#include <gtest/gtest.h>

#include "console/cp437.h"
#include "tests/support/pipe_capture.h"
#include "tests/support/pty_screen.h"

namespace {

// Feeds the SGR of every attribute to a real terminal emulator and reads the
// colours back: a swapped colour bit shows here.
TEST(AttributeSgr, EveryForegroundBackgroundAndBlink) {
  VTerm* vt = vterm_new(1, 4);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  for (int attr = 0; attr < 256; ++attr) {
    std::string s = "\x1b[H" + AttributeSgr(static_cast<std::uint8_t>(attr)) + "X";
    vterm_input_write(vt, s.data(), s.size());
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.bg));
    EXPECT_EQ(PcColorFromAnsi(cell.fg.indexed.idx), attr & 0x0F) << attr;
    EXPECT_EQ(PcColorFromAnsi(cell.bg.indexed.idx), (attr >> 4) & 0x07) << attr;
    EXPECT_EQ(cell.attrs.blink != 0, (attr & 0x80) != 0) << attr;
    EXPECT_EQ(cell.attrs.bold, 0u) << "bright colours are colours, not bold";
  }
  vterm_free(vt);
}

// Nothing is sent for cells that did not change, and a character written
// where the terminal's cursor already stands costs one byte.
TEST(TerminalRenderer, SendsOnlyWhatChanged) {
  PipeCapture cap;
  ScreenModel model(80, 25, 0x07);
  TerminalRenderer renderer(cap.fd(), model);
  model.ClearScreen();
  renderer.Render(model);
  EXPECT_GE(cap.Take().size(), 80u * 25u) << "the first frame draws every cell";
  renderer.Render(model);
  EXPECT_EQ(cap.Take(), "");
  model.MoveCursor(1, 5);
  renderer.Render(model);
  EXPECT_EQ(cap.Take(), "\x1b[5;1H");
  for (int i = 0; i < 3; ++i) {
    model.WriteChar('.');
    renderer.Render(model);
    EXPECT_EQ(cap.Take(), ".");
  }
  model.SetTextColor(12);
  model.WriteChar('x');
  renderer.Render(model);
  EXPECT_EQ(cap.Take(), AttributeSgr(0x0C) + "x");
  model.WriteChar(7);
  renderer.Render(model);
  EXPECT_EQ(cap.Take(), "\a");
  // Filling the last column leaves the terminal's cursor unknown: it is
  // placed again explicitly.
  model.MoveCursor(80, 5);
  renderer.Render(model);
  cap.Take();
  model.WriteChar('y');
  renderer.Render(model);
  EXPECT_EQ(cap.Take(), "y\x1b[6;1H");
}

// Frames drawn on a real terminal emulator show the model's characters and
// colours in every cell, also where a clear has reset the terminal's colours
// and the cells' attribute is 0 (black on black), which must still be sent.
TEST(TerminalRenderer, TheTerminalShowsEveryCellAsTheModelHoldsIt) {
  PtyTerminal term(3, 10);
  int fd = open(term.Open().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ScreenModel model(10, 3, 0x07);
  TerminalRenderer renderer(fd, model);
  auto expect_model_shown = [&](const char* step) {
    renderer.Render(model);
    term.CatchUp();
    for (int row = 1; row <= 3; ++row) {
      for (int col = 1; col <= 10; ++col) {
        const Cell& cell = model.At(col, row);
        ScreenCell want{Cp437ToUnicode(cell.ch), cell.attr & 0x0F, (cell.attr >> 4) & 0x07,
                        (cell.attr & 0x80) != 0};
        ScreenCell got = term.At(row, col);
        EXPECT_TRUE(got == want) << step << ": row " << row << " col " << col << " shows "
                                 << static_cast<int>(got.ch) << " " << got.fg << "/" << got.bg;
      }
    }
  };
  model.ClearScreen();
  model.SetTextColor(12);
  for (char c : std::string("red")) model.WriteChar(static_cast<std::uint8_t>(c));
  expect_model_shown("first frame");
  model.SetTextColor(0);
  model.SetTextBackground(0);
  model.ClearScreen();
  expect_model_shown("cleared in black on black");
  model.SetTextBackground(1);
  model.WriteChar('b');
  model.SetTextBackground(0);
  model.WriteChar('k');
  expect_model_shown("written after the clear");
  close(fd);
}

}  // namespace
