// Runs without a terminal to draw on (cron, ssh host cmd, TERM=dumb): quiet,
// but for the lines of a fatal error (with the bag they concern) and the
// usage text; with -v the window's text goes to standard error as plain
// lines. A standard error that cannot be written changes nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bags.h"
#include "tests/support/fail_env.h"
#include "tests/support/pause_channel.h"
#include "tests/support/pty_screen.h"
#include "tests/support/run_morvex.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"
#include "tests/support/usage_text.h"

namespace {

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

// With -v (as RunMorvex runs it unless told otherwise).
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

// Without -v: nothing but what the user must see, the lines of a fatal error
// after the "Processing: " line of the bag they concern, and the usage text.
TEST(NoTerminal, QuietUnlessAskedFor) {
  const std::string kHalting =
      "ERROR: Can't Find \"Newsgroups: \" for this message!\nMorvex.exe Halting!\n";
  const ReportCase cases[] = {
      {"progress",
       {{"in/news1.bag", Articles(81)}, {"in/news2.bag", Articles(2)}},
       {"in/news?.bag"},
       0,
       ""},
      {"fatal error in the first bag",
       {{"in/news1.bag", "#! rnews\n\nno header\n"}},
       {"in/news1.bag"},
       1,
       "Processing: in/news1.bag\n" + kHalting},
      {"fatal error in the second bag",
       {{"in/news1.bag", Articles(3)}, {"in/news2.bag", Articles(2) + "#! rnews\n\nno header\n"}},
       {"in/news?.bag"},
       1,
       "Processing: in/news2.bag\n" + kHalting},
      {"no pattern", {}, {}, 2, kUsage},
      {"*.BAG", {}, {"*.bag"}, 2, kUsage},
      {"nothing matches", {}, {"in/*.bag"}, 0, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, content] : c.files) dir.Write(name, content);
    RunOptions options{c.args, dir.path()};
    options.verbose = false;
    RunResult r = RunMorvex(options);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.err, c.report) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

// A directory that can't be listed: no bag in hand, the two lines alone.
TEST(NoTerminal, QuietFatalErrorWithoutABagInHand) {
  TempDir dir;
  dir.Write("in/news1.bag", Article("a.b"));
  RunOptions options{{"in/news*.bag"}, dir.path(), FailEnv("posix/io/dir/opendir", 2, EIO)};
  options.verbose = false;
  RunResult r = RunMorvex(options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ERROR: Can't Find/Open in/news*.bag\nMorvex.exe Halting!\n");
}

// Quiet, a break and a SIGTERM still end the run at the next article.
TEST(NoTerminal, AQuietRunStillEndsAtABreak) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    const std::string bag = Articles(20);
    dir.Write("in/news1.bag", bag);
    RunOptions options{{"in/news1.bag"}, dir.path()};
    options.verbose = false;
    options.pause_at = {5};
    RunResult r = RunMorvex(options, [&](pid_t pid, int) { kill(pid, sig); });
    EXPECT_EQ(r.pauses, 1) << sig;
    EXPECT_EQ(r.exit_code, 255) << sig;
    EXPECT_EQ(r.err, "") << sig;
    EXPECT_EQ(dir.Read("in/news1.bag"), bag) << sig << ": not erased";
  }
}

// TERM unset, empty or "dumb": a terminal that cannot draw gets plain lines
// with -v, and nothing without.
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
    TempDir quiet;
    quiet.Write("in/news1.bag", Articles(2));
    PtyScreen quiet_screen(25, 80);
    options.cwd = quiet.path();
    options.verbose = false;
    r = quiet_screen.Run(options);
    EXPECT_EQ(r.exit_code, 0) << term;
    EXPECT_EQ(quiet_screen.raw(), "") << term << ": quiet";
    EXPECT_EQ(quiet.ListFiles(), "a.Bag") << term;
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

// Standard streams closed at the start (cron jobs with ">&- 2>&-") are
// opened on /dev/null, and stay so: no bag the run opens takes their place,
// so no report line lands in an output bag.
TEST(NoTerminal, ClosedStandardStreamsAreOpenedOnDevNull) {
  const std::pair<const char*, std::vector<int>> kClosed[] = {
      {"2>&-", {2}}, {">&- 2>&-", {1, 2}}, {"<&- >&- 2>&-", {0, 1, 2}}};
  for (const auto& [how, streams_closed] : kClosed) {
    const std::vector<int>& closed = streams_closed;
    TempDir dir;
    const std::pair<const char*, const char*> kBags[] = {
        {"a.b", "ab.Bag"}, {"c.d", "cd.Bag"}, {"e.f", "ef.Bag"}};
    std::map<std::string, std::string> want;
    int n = 0;
    for (auto [group, out] : kBags) {
      for (int i = 0; i < 100; ++i) want[out] += Article(group);
      dir.Write("in/news" + std::to_string(++n) + ".bag", want[out]);
    }
    RunOptions options{{"in/*.bag", "2"}, dir.path()};
    options.closed_streams = closed;
    // In the third bag: the first two wait for their flush, and all three
    // output bags are open.
    options.pause_at = {250};
    std::map<int, std::string> streams;
    RunResult r = RunMorvex(options, [&](pid_t pid, int) {
      for (int fd : closed) {
        std::error_code ec;
        std::filesystem::path p = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        streams[fd] = std::filesystem::read_symlink(p, ec).string();
      }
    });
    EXPECT_EQ(r.pauses, 1) << how;
    EXPECT_EQ(r.exit_code, 0) << how;
    for (int fd : closed) EXPECT_EQ(streams[fd], "/dev/null") << how << ": descriptor " << fd;
    EXPECT_EQ(dir.ListFiles(), "ab.Bag cd.Bag ef.Bag") << how;
    for (const auto& [out, articles] : want) {
      EXPECT_TRUE(dir.Read(out) == articles) << how << ": " << out << " holds its articles only";
    }
    EXPECT_EQ(dir.ListFiles("in"), "") << how;
  }
}

// The state of a process that is not a child of this one: 'R' running,
// 'S' asleep, 'T' stopped...
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = stat.rfind(')');
  return at != std::string::npos && at + 2 < stat.size() ? stat[at + 2] : '?';
}

// Reads what the pipe holds now.
std::string ReadHeld(int fd) {
  int held = 0;
  ioctl(fd, FIONREAD, &held);
  std::string s(static_cast<std::size_t>(held), '\0');
  if (held > 0 && read(fd, s.data(), s.size()) != held) s.clear();
  return s;
}

// Standard error a non-blocking pipe that nobody reads for a while: once it
// is full, the report holds its row until there is room, and every row
// comes, the ones after that too.
TEST(NoTerminal, AFullNonBlockingStandardErrorDelaysTheReportAndLosesNoLine) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  const int capacity = fcntl(p[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  fcntl(p[1], F_SETFL, O_NONBLOCK);
  // "Processing: in/news1.bag" and rows of 80 dots, each with its line end:
  // row k is the first that does not fit.
  const std::string head = "Processing: in/news1.bag\n", row = std::string(80, '.') + "\n";
  const int k =
      static_cast<int>((static_cast<std::size_t>(capacity) - head.size()) / row.size()) + 1;
  const int articles = 80 * (k + 10);
  // In memory, where no write of the run sleeps between the two pauses.
  TempDir dir(TempDir::Storage::kMemory);
  std::string bag;
  for (int i = 0; i < articles; ++i) bag += Article("a.b");
  dir.Write("in/news1.bag", bag);
  RunOptions options{{"in/news1.bag"}, dir.path()};
  // The article before row k is sent, and the one after.
  options.pause_at = {80 * k - 1, 80 * k};
  PauseChannel channel(true);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(p[1], 2);
    ExecMorvex(options, channel.child_end());
  }
  close(p[1]);
  channel.CloseChildEnd();
  ASSERT_GT(channel.Wait(pid), 0);
  int held = 0;
  ioctl(p[0], FIONREAD, &held);
  EXPECT_EQ(static_cast<std::size_t>(held),
            head.size() + static_cast<std::size_t>(k - 1) * row.size())
      << "the rows so far wait in the pipe";
  channel.Release();
  // Row k now goes out, and finds no room. The run may wait for room (it
  // then sleeps outside its pause) or go on to its next pause: either way,
  // the pipe is read only then.
  bool paused = false;
  for (;;) {
    struct pollfd at_pause = {channel.fd(), POLLIN, 0};
    if (poll(&at_pause, 1, 10) > 0) {
      paused = true;
      break;
    }
    if (ProcessState(pid) == 'S' && poll(&at_pause, 1, 0) == 0) break;
  }
  std::string report = ReadHeld(p[0]);
  if (!paused) {
    ASSERT_GT(channel.Wait(pid), 0);
  }
  channel.Release();
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  RunResult r = WaitFor(pid, RunResult());
  EXPECT_EQ(r.exit_code, 0);
  std::string want = head;
  for (int i = 0; i < articles / 80; ++i) want += row;
  EXPECT_TRUE(report == want) << "the report holds " << report.size() << " bytes of "
                              << want.size();
}

// A run ended in the middle of a row of dots writes that row: a break at
// the next article, a crash at once.
TEST(NoTerminal, ARunEndedInMidRowEndsItsRow) {
  const struct {
    const char* how;
    int sig;
    int exit_code;
    int signal;
    std::string row;
  } kEnds[] = {
      {"SIGTERM", SIGTERM, 255, 0, "......\n"},
      {"SIGINT", SIGINT, 255, 0, "......^C\n"},
      {"a crash", SIGSEGV, -1, SIGSEGV, ".....\n"},
  };
  for (const auto& e : kEnds) {
    TempDir dir;
    dir.Write("in/news1.bag", Articles(20));
    RunOptions options{{"in/news1.bag"}, dir.path()};
    options.pause_at = {5};
    RunResult r = RunMorvex(options, [&](pid_t pid, int) { kill(pid, e.sig); });
    EXPECT_EQ(r.exit_code, e.exit_code) << e.how;
    EXPECT_EQ(r.signal, e.signal) << e.how;
    EXPECT_EQ(r.err, "Processing: in/news1.bag\n" + e.row) << e.how;
  }
}

}  // namespace
