// The program among the shell's jobs: a real interactive bash on a
// pseudo-terminal with job control, Ctrl-Z, fg, bg, nohup, a closed terminal,
// resizes, and what the terminal emulator shows for each.
//
// Each run splits many one-article bags, so that the program writes far more
// to the terminal than a pseudo-terminal holds. While a test does not read
// the terminal, the program cannot get far: a key or signal sent then lands
// while it is still running. Where a test must know where the run stands,
// the run pauses at a known article.
#include <signal.h>
#include <termios.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bags.h"
#include "tests/support/pty_screen.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_session.h"

namespace {

constexpr int kBags = 300;

// kBags bags of one article each, all for arm.Bag; gives what arm.Bag must
// hold when every bag has been split.
std::string LayBags(const TempDir& dir) {
  std::string all;
  for (int i = 1; i <= kBags; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in/n%03d.bag", i);
    std::string article = Article("alt.rec.music", 200 + static_cast<std::size_t>(i));
    dir.Write(name, article);
    all += article;
  }
  return all;
}

std::string Morvex() { return ShellQuote(MorvexBinary()); }

// The run typed at the shell.
std::string Split() { return Morvex() + " 'in/*.bag' 3"; }

bool EchoOn(const struct termios& t) { return (t.c_lflag & ECHO) != 0; }

// The line that a typed `echo "[exit:$?..."` prints: "[exit:" and a number.
// The typed line itself starts with the prompt, but where it wraps, a row of
// it may start with "[exit:$?".
std::string ExitLine(const TerminalSession& term) {
  for (int row = 1; row <= term.rows(); ++row) {
    std::string text = term.Row(row);
    if (text.compare(0, 6, "[exit:") == 0 && text.size() > 6 &&
        (std::isdigit(static_cast<unsigned char>(text[6])) || text[6] == '-')) {
      return text;
    }
  }
  return "";
}

// Waits for that line.
std::string ReadExitLine(TerminalSession& term) {
  term.ReadUntil([](const TerminalSession& t) { return !ExitLine(t).empty(); });
  return ExitLine(term);
}

using Cells = std::vector<ScreenCell>;

// Rows 1 to 12 (the banner and the blank row below it), `cols` columns.
Cells BannerCells(const TerminalSession& term, int cols) {
  Cells cells;
  for (int row = 1; row <= 12; ++row) {
    for (int col = 1; col <= cols; ++col) cells.push_back(term.At(row, col));
  }
  return cells;
}

Cells CutTo(const Cells& banner, int cols) {
  Cells cut;
  for (int row = 0; row < 12; ++row) {
    for (int col = 0; col < cols; ++col)
      cut.push_back(banner[static_cast<std::size_t>(row * 80 + col)]);
  }
  return cut;
}

// Every window row holds only what the program writes there: a progress
// line, the dot of a bag's one article, or nothing.
bool WindowRowsAreProgress(const TerminalSession& term, int last_row) {
  static const std::regex kProgress(R"((Processing: in/n\d{3}\.bag|\.?))");
  for (int row = 13; row <= last_row; ++row) {
    if (!std::regex_match(term.Row(row), kProgress)) return false;
  }
  return true;
}

bool BlankBeyond(const TerminalSession& term, int col) {
  for (int row = 1; row <= term.rows(); ++row) {
    for (int c = col + 1; c <= term.cols(); ++c) {
      if (term.At(row, c).ch != U' ') return false;
    }
  }
  return true;
}

// The shell waits at its prompt, "$ ", with nothing typed yet.
bool AtPrompt(const TerminalSession& t) {
  return t.cursor_col() == 3 && t.Row(t.cursor_row()) == "$";
}

// The bag (its one article) where a run is stopped, when its window has
// scrolled; and a later one, where its screen is looked at again.
constexpr int kStopAt = 20;
constexpr int kLookAt = 40;

// Types the run at the shell, pausing before the articles `at`, and waits
// at the first pause with everything it drew read. Gives its process.
pid_t StartPausingRun(TerminalSession& term, const std::vector<int>& at,
                      const std::string& point = "article") {
  term.Type(term.Pausing(at, point) + " 'in/*.bag' 3\r");
  pid_t pid = term.WaitForPause();
  term.CatchUp();
  return pid;
}

// How the run in the foreground is stopped at its pause: Ctrl-Z typed, or
// a signal from elsewhere (kill -TSTP, kill -STOP).
enum class Stop { kCtrlZ, kSigtstp, kSigstop };

// Stops the run at its pause and reads until the shell's prompt is back.
// SIGSTOP stops it there and then; a Ctrl-Z or a SIGTSTP is noted, and the
// run stops once it goes on from its pause, at its next look at the
// terminal, before the next article. The terminal discards the output in
// flight at a Ctrl-Z, so what it shows then is not pinned here.
void StopAtPause(TerminalSession& term, pid_t pid, Stop how) {
  std::size_t mark = term.raw().size();
  if (how == Stop::kCtrlZ) {
    term.TypeSuspend();
  } else {
    ASSERT_EQ(kill(pid, how == Stop::kSigtstp ? SIGTSTP : SIGSTOP), 0) << "still running";
  }
  if (how != Stop::kSigstop) term.Release();
  ASSERT_TRUE(term.ReadUntil([&](const TerminalSession& t) {
    return t.ScreenHas("Stopped") && t.raw().size() > mark && AtPrompt(t);
  }));
  if (how == Stop::kSigstop) term.Release();
}

// What each process working in `dir` (the shell's job, the run) is doing:
// its state, where it sleeps, its system call and its signal masks, so that
// a run that stopped making progress tells why.
std::string ProcessesIn(const TempDir& dir) {
  std::string report;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::error_code cwd_ec;
    if (std::filesystem::read_symlink(e.path() / "cwd", cwd_ec) != dir.path()) continue;
    auto slurp = [&](const char* name) {
      std::ifstream in(e.path() / name);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    report += e.path().filename().string() + ": " + slurp("cmdline") + "\n  stat " + slurp("stat") +
              "  wchan " + slurp("wchan") + "\n  syscall " + slurp("syscall");
    std::istringstream status(slurp("status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Sig", 0) == 0 || line.rfind("Shd", 0) == 0) report += "  " + line + "\n";
    }
    report += slurp("stack");
  }
  return report;
}

void ExpectAllSplit(const TempDir& dir, const std::string& all) {
  EXPECT_EQ(dir.ListFiles("in"), "") << "every bag split and erased";
  std::string got = dir.Read("arm.Bag");
  EXPECT_EQ(got.size(), all.size());
  EXPECT_TRUE(got == all) << "arm.Bag holds every article once, in order";
}

TEST(JobControl, BackgroundJobFinishesWithoutDrawing) {
  TempDir dir;
  std::string all = LayBags(dir);
  TerminalSession term(25, 80);
  term.StartShell(dir.path());
  term.Type(Split() + " & wait $!; echo \"[exit:$?]\"\r");
  // A job that stopped for the terminal would end the wait with 128 + its
  // stop signal.
  EXPECT_EQ(ReadExitLine(term), "[exit:0]");
  ExpectAllSplit(dir, all);
  EXPECT_FALSE(term.ScreenHas("Usenet Bag Splitter"));
  EXPECT_EQ(term.raw().find("Processing: "), std::string::npos)
      << "nothing drawn in the background";
}

// Stopped, then brought back with fg: the run takes the terminal again and
// redraws the whole screen, whether it saw its stop or not.
void StopThenFgTakesTheTerminalAgainAndRedraws(Stop how) {
  TempDir dir;
  std::string all = LayBags(dir);
  TerminalSession term(25, 80);
  term.StartShell(dir.path());
  pid_t pid = StartPausingRun(term, {kStopAt, kLookAt});
  Cells banner = BannerCells(term, 80);
  EXPECT_FALSE(EchoOn(term.Modes())) << "echo off while it runs";

  StopAtPause(term, pid, how);
  EXPECT_NE(dir.ListFiles("in"), "") << "stopped in the middle of the run";
  ASSERT_NE(BannerCells(term, 80), banner) << "the shell's lines have moved the banner";

  std::size_t mark = term.raw().size();
  term.Type("fg; echo \"[exit:$?]\"\r");
  // Twenty bags after the continue, the run stands still again.
  ASSERT_GT(term.WaitForPause(), 0);
  term.CatchUp();
  EXPECT_TRUE(term.raw().find("\x1b[2J", mark) != std::string::npos &&
              BannerCells(term, 80) == banner && !term.ScreenHas("Stopped") &&
              WindowRowsAreProgress(term, 25))
      << "banner and window redrawn, the shell's text gone";
  EXPECT_FALSE(EchoOn(term.Modes())) << "echo off again";
  term.Release();

  EXPECT_EQ(ReadExitLine(term), "[exit:0]");
  ExpectAllSplit(dir, all);
}

TEST(JobControl, CtrlZThenFgTakesTheTerminalAgainAndRedraws) {
  StopThenFgTakesTheTerminalAgainAndRedraws(Stop::kCtrlZ);
}

TEST(JobControl, KillStopThenFgTakesTheTerminalAgainAndRedraws) {
  StopThenFgTakesTheTerminalAgainAndRedraws(Stop::kSigstop);
}

// Sends the stopped run on with bg and waits for its end.
void StopThenBgFinishes(TerminalSession& term, const TempDir& dir, const std::string& all) {
  // Echo goes off in the shell before the job runs on in the background: a
  // job that set the terminal's modes at its end would turn it on again, one
  // that stopped for the terminal would end the wait with 128 + the signal.
  // The wait comes straight after bg: a job that ended during a command
  // between them would be reported and gone before the wait.
  std::size_t mark = term.raw().size();
  term.Type(
      "stty -echo; bg; wait %1; s=$?; stty -a | grep -q -- '-echo ' && m=kept || m=changed; "
      "stty echo; echo \"[exit:$s modes:$m]\"\r");
  EXPECT_EQ(ReadExitLine(term), "[exit:0 modes:kept]");
  ExpectAllSplit(dir, all);
  std::string after = term.raw().substr(mark);
  EXPECT_EQ(after.find("Processing: "), std::string::npos) << "nothing drawn after bg";
  EXPECT_EQ(after.find("\x1b[0m"), std::string::npos) << "no colour reset at its end";
}

// Stopped, then sent on with bg: the run finishes in the background and its
// end touches nothing on the terminal, whether it saw its stop or not, and
// whether it still had bags to split (and draw) or only its flush to do.
void StopThenBgFinishesWithoutTouchingTheTerminal(Stop how) {
  const std::pair<const char*, int> kMoments[] = {{"article", kStopAt},
                                                  {"posix/io/sync/fdatasync", 1}};
  for (auto [point, at] : kMoments) {
    SCOPED_TRACE(std::string("stopped before ") + point + " " + std::to_string(at));
    TempDir dir;
    std::string all = LayBags(dir);
    TerminalSession term(25, 80);
    term.StartShell(dir.path());
    pid_t pid = StartPausingRun(term, {at}, point);
    StopAtPause(term, pid, how);
    ASSERT_NE(dir.ListFiles("in"), "") << "stopped in the middle of the run";
    StopThenBgFinishes(term, dir, all);
  }
}

TEST(JobControl, CtrlZThenBgFinishesWithoutTouchingTheTerminal) {
  StopThenBgFinishesWithoutTouchingTheTerminal(Stop::kCtrlZ);
}

TEST(JobControl, KillStopThenBgFinishesWithoutTouchingTheTerminal) {
  StopThenBgFinishesWithoutTouchingTheTerminal(Stop::kSigstop);
}

TEST(JobControl, AStopHandsTheTerminalBackAsItWas) {
  // SIGTSTP sent as a signal, not typed: the terminal then discards nothing,
  // and shows exactly what the program left when it stopped.
  TempDir dir;
  std::string all = LayBags(dir);
  TerminalSession term(25, 80);
  term.StartShell(dir.path());
  StopAtPause(term, StartPausingRun(term, {kStopAt}), Stop::kSigtstp);
  int stopped = 0;
  for (int row = 1; row <= term.rows(); ++row) {
    if (term.Row(row).find("Stopped") != std::string::npos) stopped = row;
  }
  ASSERT_GT(stopped, 2);
  // The program's last row, the line it ended (the shell ends one more), and
  // the shell's lines in the terminal's own colours.
  std::string last = term.Row(stopped - 2);
  EXPECT_TRUE(last == "." || last.rfind("Processing: in/n", 0) == 0) << last;
  EXPECT_EQ(term.Row(stopped - 1), "");
  int prompt = stopped + 1;
  while (prompt < term.rows() && term.At(prompt, 1).ch != U'$') ++prompt;
  EXPECT_EQ(term.At(prompt, 1).ch, U'$');
  EXPECT_EQ(term.At(prompt, 1).fg, -1) << "colours reset";
  EXPECT_EQ(term.At(prompt, 1).bg, -1) << "colours reset";

  term.Type("fg; echo \"[exit:$?]\"\r");
  EXPECT_EQ(ReadExitLine(term), "[exit:0]");
  ExpectAllSplit(dir, all);
}

// A run in the background whose standard error is another terminal (a
// second window) reports there, in plain lines, and draws nothing on its
// own terminal.
// With -v: the plain report goes where its standard error goes.
TEST(JobControl, BackgroundRunReportsOnAnotherTerminal) {
  TempDir dir;
  std::string all = LayBags(dir);
  PtyTerminal other(25, 80);
  std::string other_name = other.Open();
  TerminalSession term(25, 80);
  term.StartShell(dir.path());
  term.Type(Morvex() + " -v 'in/*.bag' 3 2>" + ShellQuote(other_name) +
            " & wait $!; echo \"[exit:$?]\"\r");
  EXPECT_EQ(ReadExitLine(term), "[exit:0]");
  ExpectAllSplit(dir, all);
  EXPECT_EQ(term.raw().find("Processing: "), std::string::npos)
      << "nothing drawn in the background";
  other.CatchUp();
  std::string report;
  for (int i = 1; i <= kBags; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "Processing: in/n%03d.bag\r\n.\r\n", i);
    report += line;
  }
  EXPECT_TRUE(other.raw() == report) << "the report on the other terminal: " << other.raw().size()
                                     << " bytes of " << report.size();
}

TEST(JobControl, NohupRunOutlivesTheClosedTerminal) {
  TempDir dir;
  std::string all = LayBags(dir);
  TerminalSession term(25, 80);
  term.StartShell(dir.path());
  term.Type("nohup sh -c " + ShellQuote(Split() + "; echo $? >status") + "\r");
  ASSERT_TRUE(term.ReadUntil([](const TerminalSession& t) { return t.ScreenHas("Processing: "); }));
  // The run has far more to draw than the terminal holds: the hang-up comes
  // in the middle of it.
  term.Hangup();
  EXPECT_EQ(WaitForLine(dir / "status"), "0\n");
  ExpectAllSplit(dir, all);
}

TEST(JobControl, ScriptBackgroundJobIgnoresCtrlC) {
  // A script's "&" job starts with SIGINT and SIGQUIT ignored; the Ctrl-C
  // meant for the script leaves it running.
  TempDir dir;
  std::string all = LayBags(dir);
  TerminalSession term(25, 80);
  term.StartShell(dir.path());
  term.Type("sh -c " + ShellQuote("(" + Split() + "; echo $? >status) & wait") + "\r");
  ASSERT_TRUE(term.ReadUntil([](const TerminalSession& t) { return t.ScreenHas("Processing: "); }));
  term.Type("\x03");
  // Reading on, so that a frame in flight can end.
  EXPECT_TRUE(term.ReadUntil([&](const TerminalSession&) {
    return dir.Read("status").find('\n') != std::string::npos;
  })) << ProcessesIn(dir);
  EXPECT_EQ(dir.Read("status"), "0\n");
  ExpectAllSplit(dir, all);
}

// One bag of many articles, for runs on a terminal of their own: the run is
// its terminal's foreground, as a shell's foreground job is, and what it
// leaves is compared with a run that nothing stopped.
std::string DotsBag() {
  std::string bag;
  for (int i = 0; i < 3000; ++i) bag += Article(i % 2 ? "a.b" : "c.d");
  return bag;
}

// The screen that the same run leaves when nothing stops it.
void CalmRun(PtyScreen& screen, const std::string& bag) {
  TempDir dir;
  dir.Write("in/news1.bag", bag);
  ASSERT_EQ(screen.Run({{"in/news1.bag", "2"}, dir.path()}).exit_code, 0);
}

// Stopped twice and continued each time: every stop that the run sees hands
// the terminal back as it was (echo on, the cursor on a line of its own, the
// terminal's own colours for what the shell writes then), and every
// continue redraws what the shell wrote meanwhile away, also after a stop
// the run could not see.
TEST(Stops, EachStopHandsTheTerminalBackAndEachContinueRedraws) {
  const std::string bag = DotsBag();
  PtyScreen want(25, 80);
  CalmRun(want, bag);
  const struct {
    const char* how;
    int sig;  // 0: Ctrl-Z typed
    bool seen;
  } kStops[] = {{"Ctrl-Z", 0, true}, {"SIGTSTP", SIGTSTP, true}, {"SIGSTOP", SIGSTOP, false}};
  for (const auto& stop : kStops) {
    TempDir dir;
    dir.Write("in/news1.bag", bag);
    PtyScreen screen(25, 80);
    RunOptions options{{"in/news1.bag", "2"}, dir.path()};
    options.as_job = true;
    options.pause_at = {1000, 2000};
    std::vector<std::string> handed_back;
    RunResult r = screen.Run(options, {}, [&](PtyScreen& s, int pause) {
      if (stop.sig == 0) {
        s.TypeSuspend();
      } else {
        s.Signal(stop.sig);
      }
      // SIGSTOP stops the run at its pause; a stop it sees is noted there and
      // taken once it goes on.
      ASSERT_TRUE(stop.seen ? s.GoOnUntilStopped() : s.WaitStopped()) << stop.how << " " << pause;
      s.CatchUp();
      bool echo = EchoOn(s.Modes()), line_start = s.cursor_col() == 1;
      // What the shell writes while the run is stopped.
      s.WriteAsAnotherProgram("[1]+  Stopped\r\n$ ");
      s.CatchUp();
      ScreenCell prompt = s.At(s.cursor_row(), 1);
      bool plain = prompt.ch == U'$' && prompt.fg == -1 && prompt.bg == -1;
      handed_back.push_back(std::string(echo ? "echo" : "no echo") +
                            (line_start ? ", line start" : ", mid-line") +
                            (plain ? ", plain prompt" : ", coloured prompt"));
      s.Signal(SIGCONT);
    });
    EXPECT_EQ(r.pauses, 2) << stop.how;
    EXPECT_EQ(r.exit_code, 0) << stop.how;
    EXPECT_EQ(screen.stops(), 0) << stop.how;
    if (stop.seen) {
      const std::string kBack = "echo, line start, plain prompt";
      EXPECT_EQ(handed_back, std::vector<std::string>(2, kBack)) << stop.how;
    }
    EXPECT_EQ(CellsThatDiffer(screen, want), 0) << stop.how << ": the last screen\n"
                                                << screen.Rows(1, 25);
    EXPECT_TRUE(EchoOn(screen.modes_after())) << stop.how;
  }
}

// A run started with SIGTSTP ignored (as a shell without job control may
// start it) ignores a stop signal: it runs on to its end without stopping.
TEST(Stops, AStopSignalIgnoredAtTheStartStaysIgnored) {
  const std::string bag = DotsBag();
  PtyScreen want(25, 80);
  CalmRun(want, bag);
  TempDir dir;
  dir.Write("in/news1.bag", bag);
  PtyScreen screen(25, 80);
  RunOptions options{{"in/news1.bag", "2"}, dir.path()};
  options.as_job = true;
  options.shell = "trap '' TSTP; exec \"$MORVEX\" \"$@\"";
  options.pause_at = {1000};
  RunResult r = screen.Run(options, {}, [](PtyScreen& s, int) { s.Signal(SIGTSTP); });
  EXPECT_EQ(r.pauses, 1);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(screen.stops(), 0) << "the run stopped";
  EXPECT_EQ(CellsThatDiffer(screen, want), 0) << screen.Rows(1, 25);
  EXPECT_EQ(dir.ListFiles("in"), "");
}

// A continue after a stop the run could not see (SIGSTOP), or a resize,
// while the run copies one long article (one dot for all its chunks) is
// acted on at the article's next chunk: the whole screen is drawn again
// then, over what the shell or the terminal put there, not only once the
// article is copied. The run pauses at two writes of the article's chunks
// to its output bag.
TEST(Stops, AContinueOrAResizeInTheMiddleOfALongArticleRedrawsAtOnce) {
  const std::string article = Article("alt.rec.music", std::size_t{20} << 20);
  const std::string garbage = "\x1b[H" + std::string(3000, '#');
  for (bool resize : {false, true}) {
    const char* how = resize ? "a resize" : "SIGSTOP, then SIGCONT";
    TempDir dir;
    dir.Write("in/news1.bag", article);
    PtyScreen screen(25, 80);
    RunOptions options{{"in/news1.bag", "3"}, dir.path()};
    options.as_job = true;
    options.pause_point = "posix/io/rw/write";
    options.pause_at = {300, 400};  // of some 650 chunks
    std::string at_second;
    RunResult r = screen.Run(options, {}, [&](PtyScreen& s, int pause) {
      if (pause == 1) {
        if (resize) {
          s.Resize(20, 60);
          s.Prefill(garbage);
        } else {
          s.Signal(SIGSTOP);
          ASSERT_TRUE(s.WaitStopped());
          s.WriteAsAnotherProgram(garbage);  // the shell, while the run is stopped
          s.Signal(SIGCONT);
        }
        ASSERT_TRUE(s.Settle());  // the signals have been taken
        return;
      }
      s.CatchUp();
      at_second = s.Rows(1, s.rows());
    });
    EXPECT_EQ(r.pauses, 2) << how;
    EXPECT_EQ(r.exit_code, 0) << how;
    EXPECT_EQ(at_second.find('#'), std::string::npos) << how << ": not drawn again\n" << at_second;
    EXPECT_NE(at_second.find("\nProcessing: in/news1.bag\n"), std::string::npos) << at_second;
    EXPECT_TRUE(dir.Read("arm.Bag") == article) << how;
  }
}

TEST(Terminal, ResizeRedrawsTheWholeScreenCutToFit) {
  TempDir dir;
  std::string all = LayBags(dir);
  TerminalSession term(25, 120);
  term.Start({MorvexBinary(), "in/*.bag", "3"}, dir.path(), {"TERM=xterm-256color"});
  ASSERT_TRUE(term.ReadUntil([](const TerminalSession& t) { return t.ScreenHas("Processing: "); }));
  Cells banner = BannerCells(term, 80);

  // Terminals do all kinds of things with their text on a resize (reflow,
  // scrolling to keep the cursor in view); the garbage here stands for that.
  const std::string garbage = "\x1b[H\x1b[2J" + std::string(3000, '#');
  term.Resize(15, 50);
  term.Prefill(garbage);
  std::size_t mark = term.raw().size();
  EXPECT_TRUE(term.ReadUntil([&](const TerminalSession& t) {
    return t.raw().find("\x1b[2J", mark) != std::string::npos &&
           BannerCells(t, 50) == CutTo(banner, 50) && WindowRowsAreProgress(t, 15);
  })) << "the banner and the window's first rows, cut at 50 columns";

  term.Resize(25, 120);
  term.Prefill(garbage);
  mark = term.raw().size();
  EXPECT_TRUE(term.ReadUntil([&](const TerminalSession& t) {
    return t.raw().find("\x1b[2J", mark) != std::string::npos && BannerCells(t, 80) == banner &&
           WindowRowsAreProgress(t, 25) && BlankBeyond(t, 80);
  })) << "the banner whole again, nothing beyond column 80";

  ASSERT_TRUE(term.ReadToEnd());
  EXPECT_EQ(term.Wait().exit_code, 0);
  ExpectAllSplit(dir, all);
}

TEST(Terminal, WideTerminalIsClearedBeyondColumn80) {
  TempDir dir;
  dir.Write("in/news1.bag", Article("a.b") + Article("c.d"));
  TerminalSession term(25, 120);
  // What the terminal showed before the run.
  std::string old_text;
  for (int row = 1; row <= 25; ++row)
    old_text += "\x1b[" + std::to_string(row) + ";1H" + std::string(120, '#');
  term.Prefill(old_text);
  term.Start({MorvexBinary(), "in/news1.bag", "2"}, dir.path(), {"TERM=xterm-256color"});
  ASSERT_TRUE(term.ReadToEnd());
  EXPECT_EQ(term.Wait().exit_code, 0);
  EXPECT_EQ(term.Row(2).find("Usenet Bag Splitter") != std::string::npos, true) << term.Row(2);
  EXPECT_EQ(term.Row(13), "Processing: in/news1.bag");
  EXPECT_TRUE(BlankBeyond(term, 80));
  EXPECT_FALSE(term.ScreenHas("#"));
}

TEST(Terminal, StopSignalsEndTheDotsLine) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    TempDir dir;
    std::string bag;
    for (int i = 0; i < 20000; ++i) bag += Article("a.b");
    dir.Write("in/news1.bag", bag);
    TerminalSession term(25, 80);
    term.Start({MorvexBinary(), "in/news1.bag"}, dir.path(), {"TERM=xterm-256color"});
    ASSERT_TRUE(term.ReadUntil([](const TerminalSession& t) { return t.ScreenHas(".."); }));
    // Twenty thousand dots are far more than the terminal holds unread: the
    // signal comes in the middle of the bag.
    kill(term.pid(), sig);
    ASSERT_TRUE(term.ReadToEnd());
    EXPECT_EQ(term.Wait().exit_code, 255) << sig;
    EXPECT_EQ(term.cursor_col(), 1) << sig;
    EXPECT_EQ(term.Row(term.cursor_row()), "") << sig;
    std::string dots = term.Row(term.cursor_row() - 1);
    EXPECT_TRUE(!dots.empty() && dots.find_first_not_of('.') == std::string::npos) << sig << dots;
    EXPECT_FALSE(term.ScreenHas("^C")) << sig;
    EXPECT_TRUE(dir.Exists("in/news1.bag"));
  }
}

}  // namespace
