// The ways out that come from outside the run: a signal in its first
// moments, and a fatal error once the run has left the terminal's foreground.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bags.h"
#include "tests/support/fail_env.h"
#include "tests/support/pause_channel.h"
#include "tests/support/run_morvex.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_session.h"

namespace {

// Starts the binary without a terminal and with standard input closed, so
// that its first open is the one that puts /dev/null in that place: the
// first thing it does to a file. Sends `sig` while it stands before that
// call, lets it take the signal there, and tells how the run ended.
RunResult SignalAtTheFirstOpen(const TempDir& dir, int sig) {
  PauseChannel channel(true);
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.env = {"TERM=xterm-256color"};
  options.pause_point = "posix/io/oc/open";
  options.pause_at = {1};
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
    close(0);
    ExecMorvex(options, channel.child_end());
  }
  channel.CloseChildEnd();
  RunResult result;
  if (channel.Wait(pid) > 0) {
    result.pauses = 1;
    kill(pid, sig);
    if (channel.Settle(pid) > 0) channel.Release();
  }
  return WaitFor(pid, result);
}

TEST(ExitPaths, ASignalRightAfterTheStartEndsTheRunWith255) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    TempDir dir;
    dir.Write("in/news1.bag", Article("alt.rec.music"));
    RunResult r = SignalAtTheFirstOpen(dir, sig);
    ASSERT_EQ(r.pauses, 1) << sig;
    EXPECT_EQ(r.signal, 0) << sig << ": not ended by the signal's default action";
    EXPECT_EQ(r.exit_code, 255) << sig;
    EXPECT_EQ(dir.ListFiles(), "") << sig << ": nothing split";
    EXPECT_EQ(dir.Read("in/news1.bag"), Article("alt.rec.music")) << sig;
  }
}

constexpr int kBags = 300;
const std::string kNoHeader = "#! rnews\n\nno header\n";
const std::string kFailureLines =
    "ERROR: Can't Find \"Newsgroups: \" for this message!\r\nMorvex.exe Halting!\r\n";

// kBags bags of one article each, and a last one whose article has no
// header: the run's fatal error comes at its very end.
// Gives what arm.Bag holds after the first n articles (n from 0 to kBags).
std::vector<std::size_t> LayBagsEndingInAFault(const TempDir& dir) {
  std::vector<std::size_t> sizes = {0};
  for (int i = 1; i <= kBags; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in/n%03d.bag", i);
    std::string article = Article("alt.rec.music", 200 + static_cast<std::size_t>(i));
    dir.Write(name, article);
    sizes.push_back(sizes.back() + article.size());
  }
  dir.Write("in/z.bag", kNoHeader);
  return sizes;
}

std::string Split() { return ShellQuote(MorvexBinary()) + " 'in/*.bag' 3"; }

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// The output from `mark` on up to the line that a typed `echo "[exit:..."`
// prints, and that line's "[exit:...]" text.
struct ShellOutcome {
  std::string output;
  std::string exit_line;
};

// Where the printed "[exit:N]" line starts after `from`: the typed line
// holds "[exit:$s]", the printed one a digit after the colon.
std::size_t PrintedExitLine(const std::string& raw, std::size_t from) {
  static const std::string kStart = "[exit:";
  for (std::size_t at = raw.find(kStart, from); at != std::string::npos;
       at = raw.find(kStart, at + 1)) {
    std::size_t digit = at + kStart.size();
    if (digit < raw.size() && raw[digit] >= '0' && raw[digit] <= '9' &&
        raw.find(']', digit) != std::string::npos) {
      return at;
    }
  }
  return std::string::npos;
}

ShellOutcome ReadToExitLine(TerminalSession& term, std::size_t mark) {
  EXPECT_TRUE(term.ReadUntil(
      [&](const TerminalSession& t) { return PrintedExitLine(t.raw(), mark) != std::string::npos; },
      60));
  std::size_t at = PrintedExitLine(term.raw(), mark);
  if (at == std::string::npos) return {term.raw().substr(mark), ""};
  std::size_t end = term.raw().find(']', at);
  return {term.raw().substr(mark, at - mark), term.raw().substr(at, end - at + 1)};
}

// What a run in the background may show on the terminal: its ERROR and
// halting lines, and nothing else of its own.
void ExpectOnlyTheFailureLines(const std::string& output, bool tostop, const std::string& what) {
  if (tostop) {
    EXPECT_EQ(output.find("ERROR: "), std::string::npos) << what << ": nothing under tostop";
    EXPECT_EQ(output.find("Halting"), std::string::npos) << what << ": nothing under tostop";
  } else {
    EXPECT_NE(output.find(kFailureLines), std::string::npos) << what << ": " << output;
    EXPECT_EQ(Count(output, "ERROR: "), 1u) << what;
    EXPECT_EQ(Count(output, "Morvex.exe Halting!"), 1u) << what;
  }
  EXPECT_EQ(output.find("Processing: "), std::string::npos) << what << ": nothing drawn";
  EXPECT_EQ(output.find('\a'), std::string::npos) << what << ": no bell";
  EXPECT_EQ(output.find("\x1b[0m"), std::string::npos) << what << ": no colour reset";
  EXPECT_EQ(output.find("\x1b[2J"), std::string::npos) << what << ": no clearing";
}

TEST(ExitPaths, AFatalErrorInARunStartedInTheBackgroundShowsItsLines) {
  for (bool tostop : {false, true}) {
    const std::string what = tostop ? "stty tostop" : "stty -tostop";
    TempDir dir;
    dir.Write("in/z.bag", kNoHeader);
    TerminalSession term(25, 80);
    term.StartShell(dir.path());
    std::size_t mark = term.raw().size();
    term.Type((tostop ? "stty tostop; " : "") + Split() + " & wait $!; s=$?; stty -tostop; " +
              "echo \"[exit:$s]\"\r");
    ShellOutcome outcome = ReadToExitLine(term, mark);
    // A job stopped for the terminal would end the wait with 128 + SIGTTOU.
    EXPECT_EQ(outcome.exit_line, "[exit:1]") << what;
    ExpectOnlyTheFailureLines(outcome.output, tostop, what);
    fprintf(stderr, "DEBUG[%s]\n", outcome.output.c_str());
    EXPECT_TRUE(dir.Exists("in/z.bag")) << what;
  }
}

TEST(ExitPaths, AFatalErrorAfterCtrlZAndBgShowsItsLines) {
  for (bool tostop : {false, true}) {
    const std::string what = tostop ? "stty tostop" : "stty -tostop";
    TempDir dir;
    std::vector<std::size_t> sizes = LayBagsEndingInAFault(dir);
    TerminalSession term(25, 80);
    term.StartShell(dir.path());
    term.Type(Split() + "\r");
    // Twenty bags split; from here on nothing is read, and the run, with far
    // more to draw than the terminal holds, cannot get far before the Ctrl-Z.
    ASSERT_TRUE(term.ReadUntil(
        [&](const TerminalSession&) { return dir.Read("arm.Bag").size() >= sizes[20]; }, 60))
        << what;
    std::size_t mark = term.raw().size();
    term.Type("\x1a");
    ASSERT_TRUE(term.ReadUntilOutput("Stopped", mark)) << what;
    ASSERT_LT(dir.Read("arm.Bag").size(), sizes[kBags])
        << what << ": stopped in the middle of the run";

    mark = term.raw().size();
    term.Type((tostop ? "stty tostop; " : "") +
              std::string("bg; wait %1; s=$?; stty -tostop; echo \"[exit:$s]\"\r"));
    ShellOutcome outcome = ReadToExitLine(term, mark);
    EXPECT_EQ(outcome.exit_line, "[exit:1]") << what;
    ExpectOnlyTheFailureLines(outcome.output, tostop, what);
    fprintf(stderr, "DEBUG[%s]\n", outcome.output.c_str());
    EXPECT_EQ(dir.ListFiles("in"), "z.bag") << what << ": every bag before it split";
  }
}

// A write to an output bag fails (the file-size limit) and so does its cut
// back: the bag may end inside the article, so it stays locked and the run
// ends at once with the write error; nothing is settled on the way out (the
// bag split before waits on under its name for a rerun).
TEST(ExitPaths, AFailedCutBackEndsTheRunAtOnce) {
  TempDir dir;
  const std::string first = Article("alt.rec.music");
  const std::string big = Article("sci.space", 100000);
  dir.Write("in/news1.bag", first);
  dir.Write("in/news2.bag", big);
  RunOptions options{{"in/news?.bag", "3"}, dir.path(), FailEnv("posix/io/rw/ftruncate", 1, EIO)};
  options.file_size_limit = 50000;
  RunResult r = RunMorvex(options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("ERROR: Can't write to output file: \"ss.Bag\"\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(dir.Read("in/news1.bag"), first) << "nothing settled after the failed cut";
  EXPECT_EQ(dir.Read("in/news2.bag"), big);
  EXPECT_EQ(dir.Read("arm.Bag"), first);
  EXPECT_EQ(dir.Read("ss.Bag").size(), 50000u) << "the cut failed";
}

}  // namespace
