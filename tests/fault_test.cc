// Real faults injected into the real binary (libfiu at the system calls, a
// file-size limit, a failing seek): every article stays either whole in its
// output bag or in an input bag that was not erased, and a rerun finishes.
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bags.h"
#include "tests/support/corpus.h"
#include "tests/support/pty_screen.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

const std::vector<std::string> kArgs = {"in/news?.bag", "3"};

std::vector<std::string> FailEnv(const std::string& point, int nth, int err) {
  return {std::string("LD_PRELOAD=") + MORVEX_PRELOAD_FIRST + MORVEX_FAIL_LIB + ":" +
              MORVEX_FIU_POSIX_PRELOAD,
          "MORVEX_FAIL_POINT=" + point, "MORVEX_FAIL_NTH=" + std::to_string(nth),
          "MORVEX_FAIL_ERRNO=" + std::to_string(err)};
}

std::string LastMessage(const PtyScreen& screen) {
  for (int row = screen.rows(); row >= 1; --row) {
    if (screen.Row(row).rfind("ERROR: ", 0) == 0) return screen.Row(row);
  }
  return "";
}

// How many calls pass `point` in a clean run.
int CountCalls(const std::string& point) {
  Corpus corpus = SmallCorpus();
  TempDir dir;
  corpus.Lay(dir);
  std::vector<std::string> env = FailEnv(point, 0, 0);
  env.push_back("MORVEX_FAIL_COUNT_FILE=" + (dir / "calls").string());
  // Headless and on a terminal alike: neither reads the terminal, and the
  // write counts are taken headless.
  RunResult r = RunMorvex({kArgs, dir.path(), env});
  EXPECT_EQ(r.exit_code, 0);
  return std::atoi(dir.Read("calls").c_str());
}

// Fails each call of `point` in turn, one run per call. Runs that fail must
// keep the promise and report; a fault that changes nothing (a read past the
// end of a bag) may let the run finish. Gives the number of failed runs.
template <typename Check>
int ForEachCall(const std::string& point, int err, bool on_terminal, Check check) {
  Corpus corpus = SmallCorpus();
  int calls = CountCalls(point);
  EXPECT_GT(calls, 0) << point;
  testing::Test::RecordProperty("faults_injected", calls);
  int failed_runs = 0;
  for (int nth = 1; nth <= calls; ++nth) {
    TempDir dir;
    corpus.Lay(dir);
    RunOptions options{kArgs, dir.path(), FailEnv(point, nth, err)};
    PtyScreen screen(25, 80);
    RunResult r = on_terminal ? screen.Run(options) : RunMorvex(options);
    std::string context = point + " call " + std::to_string(nth);
    if (r.exit_code == 0) {
      EXPECT_EQ(ExpectNothingLost(dir, corpus, context), corpus.pieces.size()) << context;
      continue;
    }
    ++failed_runs;
    EXPECT_EQ(r.exit_code, 1) << context;
    ExpectNothingLost(dir, corpus, context);
    check(screen, context);
    ExpectRerunFinishes(dir, corpus, context);
  }
  testing::Test::RecordProperty("runs_that_failed", failed_runs);
  return failed_runs;
}

TEST(Faults, ReadErrorsAtEveryReadAndRefill) {
  int faults =
      ForEachCall("posix/io/rw/read", EIO, true, [](const PtyScreen& s, const std::string& ctx) {
        std::string msg = LastMessage(s);
        EXPECT_TRUE(msg == "ERROR: Can't read from input file: in/news1.bag" ||
                    msg == "ERROR: Can't read from input file: in/news2.bag")
            << ctx << ": " << msg;
      });
  EXPECT_GE(faults, 8) << "first reads and refills of both bags";
}

TEST(Faults, MediumFullAtEveryWrite) {
  int faults =
      ForEachCall("posix/io/rw/write", ENOSPC, false, [](const PtyScreen&, const std::string&) {});
  EXPECT_GE(faults, 9) << "every chunk and every final write";
}

TEST(Faults, FlushFailuresBeforeTheErase) {
  int faults = ForEachCall(
      "posix/io/sync/fdatasync", EIO, true, [](const PtyScreen& s, const std::string& ctx) {
        EXPECT_EQ(LastMessage(s).rfind("ERROR: Can't write to output file: \"", 0), 0u) << ctx;
      });
  // news1.bag wrote to two bags, news2.bag to two: two flushes and the
  // directory for each.
  EXPECT_EQ(faults, 6);
}

// Whichever open fails (the input bag, an output bag, its creation, a flush
// or the erase), no output bag that exists is ever emptied.
TEST(Faults, OpenFailuresNeverEmptyAnOutputBag) {
  int faults =
      ForEachCall("posix/io/oc/open", ENOENT, true, [](const PtyScreen& s, const std::string& ctx) {
        std::string msg = LastMessage(s);
        EXPECT_TRUE(msg.rfind("ERROR: Can't Find/Open in/news", 0) == 0 ||
                    msg.rfind("ERROR: Can't Open/Create output file: \"", 0) == 0 ||
                    msg.rfind("ERROR: Can't write to output file: \"", 0) == 0)
            << ctx << ": " << msg;
      });
  EXPECT_GE(faults, 7) << "both input bags, the three opens of a bag that exists, two creates";
}

TEST(Faults, FileSizeLimitAtAnyPoint) {
  Corpus corpus = SmallCorpus();
  int faults = 0;
  for (long long limit = 0; limit < 160000; limit += 4999) {
    TempDir dir;
    corpus.Lay(dir);
    RunOptions options{kArgs, dir.path()};
    options.file_size_limit = limit;
    PtyScreen screen(25, 80);
    RunResult r = screen.Run(options);
    std::string context = "limit " + std::to_string(limit);
    ExpectNothingLost(dir, corpus, context);
    if (r.exit_code == 0) continue;
    ++faults;
    EXPECT_EQ(r.exit_code, 1) << context;
    EXPECT_EQ(LastMessage(screen).rfind("ERROR: Can't write to output file: \"", 0), 0u) << context;
    ExpectRerunFinishes(dir, corpus, context);
  }
  EXPECT_GE(faults, 15);
  RecordProperty("runs_that_failed", faults);
}

TEST(Faults, OutputBagWhoseEndCannotBeFoundIsNotWritten) {
  Corpus corpus = SmallCorpus();
  TempDir dir;
  corpus.Lay(dir);
  RunOptions options{kArgs,
                     dir.path(),
                     {std::string("LD_PRELOAD=") + MORVEX_PRELOAD_FIRST + MORVEX_FAIL_LIB,
                      "MORVEX_FAIL_LSEEK_END=1"}};
  PtyScreen screen(25, 80);
  RunResult r = screen.Run(options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(LastMessage(screen), "ERROR: Can't Open/Create output file: \"arm.Bag\"");
  EXPECT_EQ(dir.Read("arm.Bag"), "old contents\n");
  ExpectNothingLost(dir, corpus, "seek");
}

}  // namespace

namespace {

// The order of the system calls, as strace sees them: each output bag that
// an input bag wrote to has its writing started, then is flushed once, with
// the directory, before that input bag is erased; nothing is flushed per
// article.
TEST(Flush, EachOutputBagOncePerInputBagBeforeItsErase) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  Corpus corpus = SmallCorpus();
  corpus.pieces.push_back({"in/news1.bag", "ss.Bag", Article("sci.space", 300)});
  TempDir dir;
  corpus.Lay(dir);
  std::string log = (dir / "trace").string();
  std::string command = "cd '" + dir.path().string() + "' && setsid strace -f -y -o '" + log +
                        "' -e trace=sync_file_range,fdatasync,fsync,unlink,unlinkat '" +
                        MorvexBinary() + "' 'in/news?.bag' 3 </dev/null >/dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 0);
  std::vector<std::string> events;
  std::istringstream in(dir.Read("trace"));
  for (std::string line; std::getline(in, line);) {
    auto name_at = [&](char open, char close) {
      std::size_t a = line.find(open), b = line.find(close, a + 1);
      std::string path = line.substr(a + 1, b - a - 1);
      return path.substr(path.rfind('/') + 1);
    };
    if (line.find("sync_file_range(") != std::string::npos) {
      events.push_back("start " + name_at('<', '>'));
    } else if (line.find("fdatasync(") != std::string::npos ||
               line.find("fsync(") != std::string::npos) {
      std::string target = name_at('<', '>');
      events.push_back("flush " + (target == dir.path().filename().string() ? "." : target));
    } else if (line.find("unlink") != std::string::npos) {
      events.push_back("erase " + name_at('"', '"'));
    }
  }
  // The bags of one input may come in any order; all starts come before the
  // flushes, the directory after them and the erase last.
  ASSERT_EQ(events.size(), 12u) << dir.Read("trace");
  auto range = [&](int from, int to) {
    return std::multiset<std::string>(events.begin() + from, events.begin() + to);
  };
  using Set = std::multiset<std::string>;
  EXPECT_EQ(range(0, 2), (Set{"start arm.Bag", "start ss.Bag"}));
  EXPECT_EQ(range(2, 4), (Set{"flush arm.Bag", "flush ss.Bag"}));
  EXPECT_EQ(events[4], "flush .");
  EXPECT_EQ(events[5], "erase news1.bag");
  EXPECT_EQ(range(6, 8), (Set{"start clc.Bag", "start ss.Bag"}));
  EXPECT_EQ(range(8, 10), (Set{"flush clc.Bag", "flush ss.Bag"}));
  EXPECT_EQ(events[10], "flush .");
  EXPECT_EQ(events[11], "erase news2.bag");
}

}  // namespace
