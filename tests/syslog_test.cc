// The system log through a socket of the test's own: one line per run with
// its counts, one per fatal error with the system's reason (the screen's and
// standard error's texts unchanged), one per bag left for a later run or
// held by another, one per split bag that kept its name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/as_nobody.h"
#include "tests/support/bags.h"
#include "tests/support/fail_env.h"
#include "tests/support/run_morvex.h"
#include "tests/support/syslog_listener.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Count(std::size_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

std::string RunLine(const char* how, int exit_code, int bags, int articles, std::size_t bytes,
                    int left = 0, int held = 0, int not_erased = 0) {
  return std::string(how) + ", exit " + std::to_string(exit_code) + ": " +
         Count(static_cast<std::size_t>(bags), "bag") + " split, " +
         Count(static_cast<std::size_t>(articles), "article") + ", " + Count(bytes, "byte") +
         "; left: " + std::to_string(left) + " being written, " + std::to_string(held) +
         " held by another run or writer, " + std::to_string(not_erased) + " not erased";
}

std::string Lines(const std::vector<LogLine>& lines) {
  std::string s;
  for (const LogLine& l : lines) s += "<" + std::to_string(l.priority) + ">" + l.text + "\n";
  return s;
}

std::string Line(int priority, const std::string& text) {
  return "<" + std::to_string(priority) + ">" + text + "\n";
}

const std::string kOne = Article("a.b"), kTwo = Article("a.b", 700), kThree = Article("c.d");

struct LogCase {
  const char* name;
  // Lays the bags (and whatever else the case needs) in the run's directory.
  std::function<void(const TempDir&)> lay;
  std::vector<std::string> env;
  int exit_code;
  std::string log;
  std::string err = {};  // what standard error holds, when it is not ""
};

TEST(SystemLog, OneLinePerRunAndPerEvent) {
  const std::string kNoHeader = "#! rnews\n\nno header\n";
  const auto two_bags = [&](const TempDir& d) {
    d.Write("in/news1.bag", kOne + kTwo);
    d.Write("in/news2.bag", kThree);
  };
  const auto one_bag = [&](const TempDir& d) { d.Write("in/news1.bag", kOne); };
  const LogCase cases[] = {
      {"a run that splits everything",
       two_bags,
       {},
       0,
       Line(kNewsInfo, RunLine("run done", 0, 2, 3, kOne.size() + kTwo.size() + kThree.size()))},
      {"nothing matches",
       [](const TempDir&) {},
       {},
       0,
       Line(kNewsInfo, RunLine("run done", 0, 0, 0, 0))},
      {"an article without its header: no system reason",
       [&](const TempDir& d) {
         d.Write("in/news1.bag", kOne);
         d.Write("in/news2.bag", kNoHeader);
       },
       {},
       1,
       Line(kNewsError, "error: in/news2.bag: Can't Find \"Newsgroups: \" for this message!") +
           Line(kNewsNotice, RunLine("run ended by an error", 1, 1, 1, kOne.size())),
       "Processing: in/news2.bag\nERROR: Can't Find \"Newsgroups: \" for this message!\n"
       "Morvex.exe Halting!\n"},
      {"an output bag that is a directory",
       [&](const TempDir& d) {
         one_bag(d);
         std::filesystem::create_directory(d / "ab.Bag");
       },
       {},
       1,
       Line(kNewsError,
            "error: in/news1.bag: Can't Open/Create output file: \"ab.Bag\" (Is a directory)") +
           Line(kNewsNotice, RunLine("run ended by an error", 1, 0, 0, 0)),
       "Processing: in/news1.bag\nERROR: Can't Open/Create output file: \"ab.Bag\"\n"
       "Morvex.exe Halting!\n"},
      {"a full disk", one_bag, FailEnv("posix/io/rw/write", 1, ENOSPC), 1,
       Line(kNewsError,
            "error: in/news1.bag: Can't write to output file: \"ab.Bag\" (No space left on "
            "device)") +
           Line(kNewsNotice, RunLine("run ended by an error", 1, 0, 0, 0))},
      {"a read error", one_bag, FailEnv("posix/io/rw/read", 1, EIO), 1,
       Line(kNewsError,
            "error: in/news1.bag: Can't read from input file: in/news1.bag (Input/output "
            "error)") +
           Line(kNewsNotice, RunLine("run ended by an error", 1, 0, 0, 0))},
      {"an input directory that can't be listed", one_bag,
       FailEnv("posix/io/dir/opendir", 2, EACCES), 1,
       Line(kNewsError, "error: Can't Find/Open in/news*.bag (Permission denied)") +
           Line(kNewsNotice, RunLine("run ended by an error", 1, 0, 0, 0)),
       "ERROR: Can't Find/Open in/news*.bag\nMorvex.exe Halting!\n"},
      {"a read-only bag: split and kept",
       [&](const TempDir& d) {
         one_bag(d);
         chmod((d / "in/news1.bag").c_str(), 0444);
       },
       {},
       0,
       Line(kNewsWarning,
            "in/news1.bag: split but not erased (read-only): the next run copies it again") +
           Line(kNewsInfo, RunLine("run done", 0, 1, 1, kOne.size(), 0, 0, 1))},
  };
  for (const LogCase& c : cases) {
    TempDir dir;
    c.lay(dir);
    SyslogListener log;
    RunOptions options{{"in/news*.bag", "3"}, dir.path(), c.env};
    options.env.push_back(log.Env());
    options.verbose = false;
    RunResult r = RunMorvex(options);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    EXPECT_EQ(Lines(log.Take()), c.log) << c.name;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
    if (c.exit_code == 0) {
      EXPECT_EQ(r.err, "") << c.name;
    }
  }
}

// A bag that another run or a locking writer holds, and one that another
// program has open for writing: each has its line, and the run's counts.
TEST(SystemLog, BagsLeftAndHeld) {
  for (bool locked : {true, false}) {
    TempDir dir;
    dir.Write("in/news1.bag", kOne);
    dir.Write("in/news2.bag", kThree);
    int fd = open((dir / "in/news1.bag").c_str(), (locked ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (locked) {
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
    }
    SyslogListener log;
    RunOptions options{{"in/news*.bag", "3"}, dir.path(), {log.Env()}};
    options.verbose = false;
    RunResult r = RunMorvex(options);
    close(fd);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.ListFiles("in"), "news1.bag");
    EXPECT_EQ(Lines(log.Take()),
              locked
                  ? Line(kNewsNotice, "in/news1.bag: held by another run or writer: left to it") +
                        Line(kNewsInfo, RunLine("run done", 0, 1, 1, kThree.size(), 0, 1))
                  : Line(kNewsNotice,
                         "in/news1.bag: left for a later run: another program has it open "
                         "for writing") +
                        Line(kNewsInfo, RunLine("run done", 0, 1, 1, kThree.size(), 1, 0)));
  }
}

// As another user: an input directory the run may not change keeps the
// split bag (exit 0, nothing on standard error, as for a read-only bag),
// and a bag it may not read is a fatal error; the log tells why.
TEST(SystemLog, AsAnotherUserTheReasonIsLogged) {
  if (std::string why = AsNobody::WhyNot(); !why.empty()) GTEST_SKIP() << why;
  AsNobody nobody;
  for (bool readable : {true, false}) {
    TempDir dir;
    dir.Write("in/news1.bag", kOne);
    // The run's own directory belongs to nobody, the input directory and
    // the bag stay root's.
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir / "in").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "in/news1.bag").c_str(), readable ? 0644 : 0600), 0);
    SyslogListener log;
    RunOptions options{{"in/news*.bag", "3"}, dir.path(), {log.Env()}};
    options.shell = nobody.Shell();
    options.verbose = false;
    RunResult r = RunMorvex(options);
    EXPECT_EQ(dir.Read("in/news1.bag"), kOne);
    if (readable) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(dir.Read("ab.Bag"), kOne);
      EXPECT_EQ(Lines(log.Take()),
                Line(kNewsWarning,
                     "in/news1.bag: split but not erased (Permission denied): the next run "
                     "copies it again") +
                    Line(kNewsInfo, RunLine("run done", 0, 1, 1, kOne.size(), 0, 0, 1)));
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err,
                "Processing: in/news1.bag\nERROR: Can't Find/Open in/news1.bag\nMorvex.exe "
                "Halting!\n");
      EXPECT_EQ(Lines(log.Take()),
                Line(kNewsError,
                     "error: in/news1.bag: Can't Find/Open in/news1.bag (Permission denied)") +
                    Line(kNewsNotice, RunLine("run ended by an error", 1, 0, 0, 0)));
    }
  }
}

// A run broken off: its line says so, with what it had split whole.
TEST(SystemLog, ABreakEndsTheRunsLine) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir dir;
    dir.Write("in/news1.bag", kOne);
    dir.Write("in/news2.bag", kOne + kThree);
    SyslogListener log;
    RunOptions options{{"in/news*.bag", "3"}, dir.path(), {log.Env()}};
    options.verbose = false;
    options.pause_at = {3};  // news2.bag's second article
    RunResult r = RunMorvex(options, [&](pid_t pid, int) { kill(pid, sig); });
    EXPECT_EQ(r.exit_code, 255) << sig;
    EXPECT_EQ(Lines(log.Take()),
              Line(kNewsNotice, RunLine("run broken off", 255, 1, 1, kOne.size())))
        << sig;
  }
}

// A run that never begins logs nothing: the usage screen, --help, --version.
TEST(SystemLog, NothingForUsageHelpOrVersion) {
  const std::vector<std::string> kArgs[] = {{}, {"*.bag"}, {"--help"}, {"--version"}, {"-x"}};
  for (const auto& args : kArgs) {
    TempDir dir;
    SyslogListener log;
    RunOptions options{args, dir.path(), {log.Env()}};
    options.verbose = false;
    RunMorvex(options);
    EXPECT_EQ(Lines(log.Take()), "") << (args.empty() ? "" : args[0]);
  }
}

}  // namespace
