/*
 * Feeds text to a LineRenderer and compares the bytes that arrive in a pipe. The table cases look
 * both after the writing and after Finish, which tells rows sent on completion from a row held to
 * the end. The last test uses a bare pipe and a reader thread instead, since it needs a pipe that
 * fills up.
 */
#include "console/line_renderer.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/pipe_capture.h"

namespace {

void PutAll(LineRenderer& r, std::string_view text) {
  // A char above 127 may be negative; the cast gives Put the byte itself. Each byte is one cell,
  // so a two-byte UTF-8 letter comes out as two code page 437 characters.
  for (char c : text) r.Put(static_cast<std::uint8_t>(c));
}

struct LineCase {
  const char* name;
  int width;
  std::string written;
  std::string before_finish;  // sent while writing
  std::string after_finish;   // sent by Finish
};

TEST(LineRenderer, WritesEachRowOnceItIsComplete) {
  const LineCase cases[] = {
      {"a row and its line end", 80, "Processing: in/a.bag\r\n", "Processing: in/a.bag\n", ""},
      {"the unfinished row at the end", 80, "Processing: x\r\n...", "Processing: x\n", "...\n"},
      {"a full row ends by itself", 80, std::string(81, '.'), std::string(80, '.') + "\n", ".\n"},
      {"a full row and its line end give no empty line", 80, std::string(80, '.') + "\r\n",
       std::string(80, '.') + "\n", ""},
      {"a narrow window", 3, "abcdefg", "abc\ndef\n", "g\n"},
      {"at least one column", 0, "ab", "a\nb\n", ""},
      {"blanks at the row's end are left out", 80, "a   \r\n", "a\n", ""},
      {"code page 437 as UTF-8", 80, "caf\xc3\xa9\r\n", "caf\u251c\u2310\n", ""},
      {"glyphs of control codes", 80, "\x01\x1f\x7f\r\n", "\u263a\u25bc\u2302\n", ""},
      {"a bell shows nothing", 80, "ERROR\a\r\n", "ERROR\n", ""},
      {"a backspace steps back", 80, "abc\b\bX\r\n", "aXc\n", ""},
      {"no step back before the first column", 80, "\b\bX\r\n", "X\n", ""},
      {"a carriage return goes back to the row's start", 80, "abc\rZ\r\n", "Zbc\n", ""},
      {"a line feed alone ends the row", 80, "ab\ncd\r\n", "ab\n  cd\n", ""},
      {"empty rows wait for text", 80, "\r\n\r\nx\r\n\r\n\r\n", "\n\nx\n", ""},
      {"one empty row between two", 80, "a\r\n\r\nb\r\n", "a\n\nb\n", ""},
      {"a row of blanks is an empty row", 80, "a\r\n \r\n   \r\nb\r\n \r\n", "a\n\n\nb\n", ""},
      {"many empty rows", 80, std::string(40, '\n') + "x\n", std::string(40, '\n') + "x\n", ""},
  };
  for (const LineCase& c : cases) {
    PipeCapture cap;
    LineRenderer r(cap.fd());
    r.Restart(c.width);
    PutAll(r, c.written);
    EXPECT_EQ(cap.Take(), c.before_finish) << c.name;
    r.Finish();
    EXPECT_EQ(cap.Take(), c.after_finish) << c.name;
    r.Finish();
    EXPECT_EQ(cap.Take(), "") << c.name << ": finished once";
  }
}

TEST(LineRenderer, ARestartForgetsWhatCameBefore) {
  PipeCapture cap;
  LineRenderer r(cap.fd());
  PutAll(r, "\r\n\r\nbanner text");
  // Drops the two empty rows held back and the 11 cells of the unfinished row, which would
  // otherwise come out with the next text.
  r.Restart(80);
  PutAll(r, "window\r\n");
  r.Finish();
  EXPECT_EQ(cap.Take(), "window\n") << "no banner, no empty rows before the window's text";
}

TEST(LineRenderer, MovesWithinTheRow) {
  PipeCapture cap;
  LineRenderer r(cap.fd());
  r.Restart(10);
  r.MoveTo(5);
  PutAll(r, "x");
  r.MoveTo(99);  // held to the last column
  PutAll(r, "y");
  // The y in column 10 of 10 completes the row, so neither a line feed nor Finish is needed.
  EXPECT_EQ(cap.Take(), "    x    y\n");
  r.MoveTo(0);  // held to the first
  PutAll(r, "z\r\n");
  EXPECT_EQ(cap.Take(), "z\n");
  // A window of no columns is taken as one column wide: the cursor stays
  // within the row.
  r.Restart(0);
  r.MoveTo(1);
  PutAll(r, "q");
  EXPECT_EQ(cap.Take(), "q\n");
}

// A standard error that is a full non-blocking pipe waits for its reader:
// no line is lost.
TEST(LineRenderer, WaitsForAFullNonBlockingReader) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::string written, want;
  // 4000 rows of 80 bytes make 320000, more than the 65536 a Linux pipe holds by default, so the
  // writer meets a full pipe unless the reader keeps up.
  for (int i = 0; i < 4000; ++i) {
    // One column short of the width: an 80th character would end the row by itself, and the line
    // feed would then add an empty one.
    std::string row(79, static_cast<char>('a' + i % 26));
    written += row + "\r\n";
    want += row + "\n";
  }
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
  });
  {
    LineRenderer r(fds[1]);
    r.Restart(80);
    PutAll(r, written);
    r.Finish();
  }
  // The renderer does not own the descriptor, and the reader's loop ends only once the write end
  // is closed, so this must come before the join.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

}  // namespace
