// The screen as a terminal shows it: the real binary on a pseudo-terminal,
// its output read back through libvterm.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/bags.h"
#include "tests/support/pty_screen.h"
#include "tests/support/temp_dir.h"

namespace {

std::string ManyArticles(int count) {
  std::string bag;
  for (int i = 0; i < count; ++i) bag += Article(i % 2 ? "alt.rec.music" : "sci.space");
  return bag;
}

bool EchoOn(const struct termios& t) { return (t.c_lflag & ECHO) != 0; }

TEST(Screen, ProgressLineAndDotsInTheWindow) {
  TempDir dir;
  dir.Write("in/news1.bag", ManyArticles(3));
  dir.Write("in/news2.bag", ManyArticles(2));
  PtyScreen screen(25, 80);
  RunResult r = screen.Run({{"in/news?.bag", "3"}, dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(screen.Rows(12, 18),
            "\nProcessing: in/news1.bag\n...\nProcessing: in/news2.bag\n..\n\n");
  EXPECT_EQ(screen.cursor_row(), 17);
  EXPECT_EQ(screen.cursor_col(), 1);
  EXPECT_EQ(screen.At(13, 1).fg, 12) << "light red";
  EXPECT_EQ(screen.At(13, 1).bg, 0);
  EXPECT_TRUE(EchoOn(screen.modes_after()));
  // The colours are reset last, without moving the cursor or clearing.
  const std::string reset = "\x1b[0m";
  EXPECT_EQ(screen.raw().substr(screen.raw().size() - reset.size()), reset);
}

TEST(Screen, DotsWrapAtTheLastColumn) {
  for (int count : {79, 80, 81}) {
    TempDir dir;
    dir.Write("in/news1.bag", ManyArticles(count));
    PtyScreen screen(25, 80);
    RunResult r = screen.Run({{"in/news1.bag"}, dir.path()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(screen.Row(14), std::string(std::min(count, 80), '.')) << count;
    EXPECT_EQ(screen.Row(15), std::string(count > 80 ? count - 80 : 0, '.')) << count;
    // The cursor moves to the next row as soon as a dot fills column 80, so
    // the line end after exactly 80 dots leaves an empty row.
    EXPECT_EQ(screen.cursor_row(), count < 80 ? 15 : 16) << count;
  }
}

struct ErrorCase {
  const char* name;
  std::string bag;
  const char* args2;
  const char* message;
};

TEST(Screen, FatalErrorsShowTheirMessageAndHaltingLine) {
  const ErrorCase cases[] = {
      {"no header", "#! rnews\n\nno header\n", "1",
       "ERROR: Can't Find \"Newsgroups: \" for this message!"},
      {"empty header", "#! rnews\nNewsgroups:  \r\n", "1", "ERROR: Empty \"Newsgroups: \" line!"},
      {"slash", Article("alt./x"), "3", "ERROR: Can't Open/Create output file: \"a/.Bag\""},
      {"no newsgroup", Article(", x"), "3", "ERROR: Can't Open/Create output file: \".Bag\""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("in/news1.bag", c.bag);
    PtyScreen screen(25, 80);
    RunResult r = screen.Run({{"in/news1.bag", c.args2}, dir.path()});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(screen.Rows(13, 17),
              std::string("Processing: in/news1.bag\n.\n") + c.message + "\nMorvex.exe Halting!\n")
        << c.name;
    EXPECT_NE(screen.raw().find('\a'), std::string::npos) << "the bell sounds";
    EXPECT_TRUE(EchoOn(screen.modes_after())) << c.name;
  }
}

TEST(Screen, InputBagThatCannotBeOpened) {
  TempDir dir;
  // A regular file that the search finds but that no one may read, root
  // included. (A bag held by another open is left to its holder instead.)
  std::filesystem::create_directories(dir / "in");
  std::filesystem::create_symlink("/proc/sys/vm/drop_caches", dir / "in/news1.bag");
  PtyScreen screen(25, 80);
  RunResult r = screen.Run({{"in/news1.bag"}, dir.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(screen.Rows(13, 16),
            "Processing: in/news1.bag\n\nERROR: Can't Find/Open in/news1.bag\nMorvex.exe Halting!");
  EXPECT_TRUE(dir.Exists("in/news1.bag"));
}

TEST(Screen, CtrlCBreaksOffWithCaretCAndRestoresTheTerminal) {
  TempDir dir;
  dir.Write("in/news1.bag", ManyArticles(20));
  PtyScreen screen(25, 80);
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.pause_at = {3};
  bool echo_while_running = true;
  RunResult r = screen.Run(options, {}, [&](PtyScreen& s, int) {
    echo_while_running = EchoOn(s.Modes());
    s.TypeInterrupt();
  });
  ASSERT_EQ(r.pauses, 1);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_FALSE(echo_while_running) << "keyboard echo is off while the program runs";
  // "^C" ends the last row written, and the cursor waits below it.
  int caret_row = 0;
  for (int row = 13; row <= 25; ++row) {
    if (screen.Row(row).find("^C") != std::string::npos) caret_row = row;
  }
  ASSERT_GT(caret_row, 0) << screen.Rows(13, 25);
  EXPECT_EQ(screen.Row(caret_row), "....^C") << "the break comes at the fourth article's dot";
  EXPECT_EQ(screen.cursor_row(), caret_row + 1);
  EXPECT_EQ(screen.cursor_col(), 1);
  EXPECT_TRUE(EchoOn(screen.modes_after()));
  EXPECT_TRUE(dir.Exists("in/news1.bag")) << "a broken-off bag is not erased";
}

TEST(Screen, TermAndHangUpStopWithoutCaretC) {
  for (int sig : {SIGTERM, SIGHUP}) {
    TempDir dir;
    dir.Write("in/news1.bag", ManyArticles(20));
    PtyScreen screen(25, 80);
    RunOptions options{{"in/news1.bag", "3"}, dir.path()};
    options.pause_at = {3};
    RunResult r = screen.Run(options, {}, [&](PtyScreen& s, int) { s.Signal(sig); });
    ASSERT_EQ(r.pauses, 1) << sig;
    EXPECT_EQ(r.exit_code, 255) << sig;
    EXPECT_EQ(screen.Rows(13, 25).find("^C"), std::string::npos) << sig;
    EXPECT_EQ(screen.Row(14), "....") << sig;
    EXPECT_TRUE(EchoOn(screen.modes_after())) << sig;
  }
}

// A Ctrl-C makes the terminal drop the output that it holds unread; the
// program then draws the whole screen again, so nothing of it is missing.
TEST(Screen, CtrlCWithOutputInFlightLeavesTheWholeScreen) {
  TempDir dir;
  dir.Write("in/news1.bag", ManyArticles(200));
  // The banner as a run that matches nothing leaves it.
  PtyScreen banner(25, 80);
  ASSERT_EQ(banner.Run({{"none.bag"}, dir.path()}).exit_code, 0);
  PtyScreen screen(25, 80);
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  // Until the pause nothing has been read: the terminal holds all output.
  options.pause_at = {170};
  RunResult r = screen.Run(options, {}, [](PtyScreen& s, int) { s.TypeInterrupt(); });
  ASSERT_EQ(r.pauses, 1);
  EXPECT_EQ(r.exit_code, 255);
  for (int row = 1; row <= 12; ++row) {
    for (int col = 1; col <= 80; ++col) {
      ScreenCell want = banner.At(row, col), got = screen.At(row, col);
      EXPECT_TRUE(got.ch == want.ch && got.fg == want.fg && got.bg == want.bg)
          << "banner cell " << row << "," << col;
    }
  }
  EXPECT_EQ(screen.Rows(13, 17), "Processing: in/news1.bag\n" + std::string(80, '.') + "\n" +
                                     std::string(80, '.') + "\n" + std::string(11, '.') + "^C\n");
}

// Keys typed while the program runs are discarded when it stops: a line
// typed before a SIGTERM does not reach the shell that started the program.
TEST(Screen, LineTypedBeforeAStopDoesNotReachTheShell) {
  TempDir dir;
  dir.Write("in/news1.bag", ManyArticles(20));
  PtyScreen screen(25, 80);
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.shell =
      "\"$MORVEX\" \"$@\"; echo \"ended: $?\"; IFS= read -r line; echo \"shell read: $line\"";
  options.pause_at = {3};
  bool typed_after = false;
  RunResult r = screen.Run(
      options,
      [&](PtyScreen& s) {
        // Once the program has ended, a line for the shell.
        if (!typed_after && s.raw().find("ended: 255") != std::string::npos) {
          s.Type("typed after\n");
          typed_after = true;
        }
      },
      [](PtyScreen& s, int) {
        s.TypeLine("typed ahead\n");
        s.Signal(SIGTERM);
      });
  ASSERT_EQ(r.pauses, 1);
  ASSERT_TRUE(typed_after) << screen.raw();
  EXPECT_NE(screen.raw().find("shell read: typed after"), std::string::npos) << screen.raw();
  EXPECT_EQ(screen.raw().find("typed ahead"), std::string::npos) << screen.raw();
}

// A crash in the middle of a run still gives the terminal back as it was.
TEST(Screen, CrashInTheMiddleOfARunRestoresTheTerminal) {
  TempDir dir;
  dir.Write("in/news1.bag", ManyArticles(20));
  PtyScreen screen(25, 80);
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.pause_at = {3};
  bool ended = false;
  RunResult r = screen.Run(options, {}, [&](PtyScreen& s, int) {
    s.Signal(SIGSEGV);
    ended = !s.Settle();
  });
  ASSERT_EQ(r.pauses, 1);
  EXPECT_TRUE(ended) << "the crash ends the program where it stands";
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_TRUE(EchoOn(screen.modes_after()));
  const std::string reset = "\x1b[0m";
  EXPECT_EQ(screen.raw().substr(screen.raw().size() - reset.size()), reset);
  EXPECT_TRUE(dir.Exists("in/news1.bag"));
}

TEST(Screen, NarrowTerminalIgnoresTheWindowRequest) {
  TempDir dir;
  dir.Write("in/news1.bag", Article("a.b"));
  PtyScreen screen(25, 60);
  RunResult r = screen.Run({{"in/news1.bag"}, dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(screen.Row(1).substr(0, 24), "Processing: in/news1.bag");
  EXPECT_EQ(screen.Row(2).substr(0, 1), ".") << "the dots go over the misaligned image";
}

TEST(Screen, RedirectionCapturesNothing) {
  TempDir dir;
  dir.Write("in/news1.bag", Article("a.b"));
  PtyScreen screen(25, 80);
  // Standard output and error go to a file; the terminal still shows
  // everything, and the file stays empty.
  RunOptions options{{"in/news1.bag"}, dir.path()};
  options.output_file = dir / "captured";
  RunResult r = screen.Run(options);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(screen.Row(13), "Processing: in/news1.bag");
  EXPECT_TRUE(dir.Exists("captured"));
  EXPECT_EQ(dir.Read("captured"), "");
}

}  // namespace

namespace {

// A UTF-8 directory name is shown one cell per byte, as code page 437, so the
// dots and the rows below keep their places.
TEST(Screen, NonAsciiPathTakesOneCellPerByte) {
  TempDir dir;
  const std::string name = "caf\xc3\xa9";  // "café" in UTF-8: 5 bytes
  dir.Write(name + "/news1.bag", Article("a.b") + Article("c.d"));
  PtyScreen screen(25, 80);
  RunResult r = screen.Run({{name + "/news1.bag"}, dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(screen.Row(13), "Processing: caf\u251c\u2310/news1.bag");  // ├ ⌐
  EXPECT_EQ(screen.At(13, 27).ch, U'g') << "the path ends where its bytes end";
  EXPECT_EQ(screen.Row(14), "..");
}

// Terminals smaller than the banner: the program still runs and ends well.
TEST(Screen, SmallTerminals) {
  for (auto [rows, cols] : {std::pair{15, 80}, std::pair{12, 80}, std::pair{8, 40}}) {
    TempDir dir;
    dir.Write("in/news1.bag", Article("a.b") + Article("c.d"));
    PtyScreen screen(rows, cols);
    RunResult r = screen.Run({{"in/news1.bag", "2"}, dir.path()});
    EXPECT_EQ(r.exit_code, 0) << rows << "x" << cols;
    EXPECT_EQ(dir.Read("ab.Bag"), Article("a.b"));
    EXPECT_TRUE(screen.modes_after().c_lflag & ECHO);
    if (rows == 15) {
      EXPECT_EQ(screen.Row(13), "Processing: in/news1.bag") << "a window of three rows";
    } else {
      // No room for a window below the banner: output uses the whole screen.
      EXPECT_EQ(screen.Row(1).substr(0, 12), "Processing: ") << rows << "x" << cols;
    }
  }
}

// A terminal that reports no size (0 rows, 0 columns), from the start or
// from a resize on: the run takes the standard 80 by 25 and shows what it
// shows on a terminal of that size.
TEST(Screen, TerminalThatReportsNoSizeGetsTheStandardScreen) {
  const std::string bag = ManyArticles(20);
  TempDir calm;
  calm.Write("in/news1.bag", bag);
  PtyScreen want(25, 80);
  ASSERT_EQ(want.Run({{"in/news1.bag", "3"}, calm.path()}).exit_code, 0);
  for (bool from_start : {true, false}) {
    const char* when = from_start ? "from the start" : "from a resize on";
    TempDir dir;
    dir.Write("in/news1.bag", bag);
    PtyScreen screen(25, 80);
    RunOptions options{{"in/news1.bag", "3"}, dir.path()};
    if (from_start) {
      options.shell = "stty rows 0 cols 0 && exec \"$MORVEX\" \"$@\"";
    } else {
      options.pause_at = {3};
    }
    RunResult r = screen.Run(options, {}, [](PtyScreen& s, int) {
      s.Resize(0, 0, false);
      s.Settle();  // the resize has been signalled and taken
    });
    EXPECT_EQ(r.signal, 0) << when;
    EXPECT_EQ(r.exit_code, 0) << when;
    EXPECT_EQ(CellsThatDiffer(screen, want), 0) << when << "\n" << screen.Rows(1, 25);
    EXPECT_EQ(dir.ListFiles("in"), "") << when;
  }
}

// Resizes in the middle of a run, the last to a terminal larger than the
// screen: the screen keeps the size it had at the start, and what the
// terminal shows at the end is what a run without resizes leaves, with
// nothing beyond it.
TEST(Screen, ResizeDuringARunChangesNothing) {
  std::string bag;
  for (int i = 0; i < 3000; ++i) bag += Article(i % 2 ? "a.b" : "c.d");
  TempDir calm;
  calm.Write("in/news1.bag", bag);
  PtyScreen want(25, 80);
  ASSERT_EQ(want.Run({{"in/news1.bag", "2"}, calm.path()}).exit_code, 0);

  TempDir dir;
  dir.Write("in/news1.bag", bag);
  PtyScreen screen(25, 80);
  RunOptions options{{"in/news1.bag", "2"}, dir.path()};
  // Between the last two pauses the output is left unread: a hundred
  // articles and the redraw stay well inside what the terminal holds.
  options.pause_at = {500, 1000, 1100};
  // Terminals do all kinds of things with their text on a resize (reflow,
  // scrolling to keep the cursor in view); the garbage stands for that.
  const std::string garbage = "\x1b[H" + std::string(3000, '#');
  RunResult r = screen.Run(options, {}, [&](PtyScreen& s, int pause) {
    s.Resize(pause % 2 ? 30 : 20, pause % 2 ? 100 : 60);
    s.Prefill(garbage);
    s.Settle();  // the resize has been signalled and taken
  });
  EXPECT_EQ(r.pauses, 3);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.Read("ab.Bag").size() + dir.Read("cd.Bag").size(), bag.size());
  EXPECT_TRUE(screen.modes_after().c_lflag & ECHO);
  int differ = 0;
  for (int row = 1; row <= 30; ++row) {
    for (int col = 1; col <= 100; ++col) {
      ScreenCell got = screen.At(row, col);
      if (row > 25 || col > 80) {
        differ += got.ch != U' ';
        continue;
      }
      // A blank shows its background only.
      ScreenCell cell = want.At(row, col);
      differ += got.ch != cell.ch || got.bg != cell.bg || (cell.ch != U' ' && got.fg != cell.fg);
    }
  }
  EXPECT_EQ(differ, 0) << "cells that differ from the run without resizes:\n" << screen.Rows(1, 30);
  EXPECT_EQ(screen.cursor_row(), want.cursor_row());
  EXPECT_EQ(screen.cursor_col(), want.cursor_col());
}

}  // namespace
