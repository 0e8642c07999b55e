// Runs without a terminal to draw on (cron, ssh host cmd, TERM=dumb): the
// window's text goes to standard error as plain lines, and a standard error
// that cannot be written changes nothing.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bags.h"
#include "tests/support/pty_screen.h"
#include "tests/support/run_morvex.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kUsage =
    "Usage:\n"
    "          MORVEX C:\\path\\to\\news*.bag [<n>]\n"
    "  Morvex will read all the bag files matching the filespec.\n"
    "  All messages will be placed into new bag files. The new bag\n"
    "  files are named according to the first newsgroup on the\n"
    "  \"Newsgroups: \" line in each message.\n"
    "  For example, if the first newsgroup for a message is \"alt.rec.music\",\n"
    "  then the message will be placed in a file called \"arm.bag\".\n"
    "  The <n> parameter is the maximum filename length (1..8).\n"
    "  After each bag is processed, it is deleted.\n"
    "  CAUTION: Do NOT use \"MORVEX *.BAG\". Output bag files are created/appended\n"
    "  in the current directory, and the results would be poor at best.\n";

std::string Articles(int count) {
  std::string bag;
  for (int i = 0; i < count; ++i) bag += Article("a.b");
  return bag;
}

struct ReportCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  int exit_code;
  std::string report;
};

TEST(NoTerminal, TheWindowsTextGoesToStandardError) {
  const ReportCase cases[] = {
      {"progress, the dots wrapping at 80 columns",
       {{"in/news1.bag", Articles(81)}, {"in/news2.bag", Articles(2)}},
       {"in/news?.bag"},
       0,
       "Processing: in/news1.bag\n" + std::string(80, '.') + "\n.\nProcessing: in/news2.bag\n..\n"},
      {"fatal error",
       {{"in/news1.bag", "#! rnews\n\nno header\n"}},
       {"in/news1.bag"},
       1,
       "Processing: in/news1.bag\n.\nERROR: Can't Find \"Newsgroups: \" for this message!\n"
       "Morvex.exe Halting!\n"},
      {"no pattern", {}, {}, 2, kUsage},
      {"--help", {}, {"--help"}, 2, kUsage},
      {"nothing matches", {}, {"in/*.bag"}, 0, ""},
      {"a path beyond ASCII, as the window shows it",
       {{"caf\xc3\xa9/n.bag", Article("a.b")}},
       {"caf\xc3\xa9/n.bag"},
       0,
       "Processing: caf\u251c\u2310/n.bag\n.\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, content] : c.files) dir.Write(name, content);
    RunResult r = RunMorvex({c.args, dir.path()});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.err, c.report) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

// TERM unset, empty or "dumb": a terminal that cannot draw gets plain lines.
TEST(NoTerminal, DumbTerminalGetsPlainLines) {
  for (const char* term : {"TERM=dumb", "TERM="}) {
    TempDir dir;
    dir.Write("in/news1.bag", Articles(2));
    PtyScreen screen(25, 80);
    RunOptions options{{"in/news1.bag"}, dir.path()};
    options.env = {term};
    RunResult r = screen.Run(options);
    EXPECT_EQ(r.exit_code, 0) << term;
    EXPECT_EQ(screen.raw(), "Processing: in/news1.bag\r\n..\r\n") << term;
    EXPECT_TRUE(screen.modes_after().c_lflag & ECHO) << term;
  }
}

// Runs with standard error a pipe nobody reads (its reader gone before the
// first line) or closed; gives how the run ended.
RunResult RunWithBrokenStandardError(const TempDir& dir, bool closed) {
  int p[2];
  if (pipe(p) != 0) return {};
  close(p[0]);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (closed) {
      close(2);
    } else {
      dup2(p[1], 2);
    }
    close(p[1]);
    ExecMorvex({{"in/*.bag", "3"}, dir.path()});
  }
  close(p[1]);
  return WaitFor(pid, RunResult());
}

TEST(NoTerminal, AStandardErrorThatCannotBeWrittenChangesNothing) {
  for (bool closed : {false, true}) {
    TempDir dir;
    std::string all;
    for (int i = 1; i <= 3; ++i) {
      std::string bag = Articles(100 * i);
      dir.Write("in/news" + std::to_string(i) + ".bag", bag);
      all += bag;
    }
    RunResult r = RunWithBrokenStandardError(dir, closed);
    EXPECT_EQ(r.signal, 0) << (closed ? "closed" : "broken pipe");
    EXPECT_EQ(r.exit_code, 0) << (closed ? "closed" : "broken pipe");
    EXPECT_EQ(dir.ListFiles(), "ab.Bag");
    EXPECT_TRUE(dir.Read("ab.Bag") == all) << "every article once, nothing else";
    EXPECT_EQ(dir.ListFiles("in"), "");
  }
}

TEST(Usage, HelpShowsTheUsageScreen) {
  TempDir dir;
  PtyScreen screen(25, 80);
  RunResult r = screen.Run({{"--help"}, dir.path()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(screen.Rows(13, 24) + "\n", kUsage);
  EXPECT_EQ(screen.At(13, 1).fg, 10) << "in the usage screen's colours";
}

}  // namespace
