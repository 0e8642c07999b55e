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
#include "tests/support/fail_env.h"
#include "tests/support/pty_screen.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

const std::vector<std::string> kArgs = {"in/news?.bag", "3"};

std::string LastMessage(const PtyScreen& screen) {
  for (int row = screen.rows(); row >= 1; --row) {
    if (screen.Row(row).rfind("ERROR: ", 0) == 0) return screen.Row(row);
  }
  return "";
}

// Fails each call of `point` in turn, one run per call. Runs that fail must
// keep the promise and report; a fault that changes nothing (a read past the
// end of a bag) may let the run finish. Gives the number of failed runs.
template <typename Check>
int ForEachCall(const std::string& point, int err, bool on_terminal, Check check) {
  Corpus corpus = SmallCorpus();
  // Headless and on a terminal alike: neither reads the terminal, and the
  // write counts are taken headless.
  int calls = CountCalls(corpus, kArgs, point);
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
    check(screen, dir, context);
    ExpectRerunFinishes(dir, corpus, context);
  }
  testing::Test::RecordProperty("runs_that_failed", failed_runs);
  return failed_runs;
}

TEST(Faults, ReadErrorsAtEveryReadAndRefill) {
  int faults = ForEachCall("posix/io/rw/read", EIO, true,
                           [](const PtyScreen& s, const TempDir&, const std::string& ctx) {
                             std::string msg = LastMessage(s);
                             EXPECT_TRUE(msg == "ERROR: Can't read from input file: in/news1.bag" ||
                                         msg == "ERROR: Can't read from input file: in/news2.bag")
                                 << ctx << ": " << msg;
                           });
  EXPECT_GE(faults, 8) << "first reads and refills of both bags";
}

TEST(Faults, MediumFullAtEveryWrite) {
  int faults = ForEachCall("posix/io/rw/write", ENOSPC, false,
                           [](const PtyScreen&, const TempDir&, const std::string&) {});
  EXPECT_GE(faults, 9) << "every chunk and every final write";
}

TEST(Faults, FlushFailuresBeforeTheErase) {
  // Both bags wait for one flush at the end of the search: whichever flush
  // fails, neither is erased.
  auto check = [](const PtyScreen& s, const TempDir& dir, const std::string& ctx) {
    EXPECT_EQ(LastMessage(s).rfind("ERROR: Can't write to output file: \"", 0), 0u) << ctx;
    EXPECT_EQ(dir.ListFiles("in"), "news1.bag news2.bag") << ctx;
  };
  // The settle record before the first article, the three output bags,
  // each once, the record's mark; then the directory.
  EXPECT_EQ(ForEachCall("posix/io/sync/fdatasync", EIO, true, check), 5);
  EXPECT_EQ(ForEachCall("posix/io/sync/fsync", EIO, true, check), 1);
}

// Whichever open fails (the input bag, an output bag, its creation, a flush
// or the erase), no output bag that exists is ever emptied. The failure is
// an I/O error: ENOENT at an input bag's open means that the bag is gone
// (another run took it), and it is skipped without an error.
TEST(Faults, OpenFailuresNeverEmptyAnOutputBag) {
  int faults =
      ForEachCall("posix/io/oc/open", EIO, true,
                  [](const PtyScreen& s, const TempDir&, const std::string& ctx) {
                    std::string msg = LastMessage(s);
                    EXPECT_TRUE(msg.rfind("ERROR: Can't Find/Open in/news", 0) == 0 ||
                                msg.rfind("ERROR: Can't Open/Create output file: \"", 0) == 0 ||
                                msg.rfind("ERROR: Can't write to output file: \"", 0) == 0)
                        << ctx << ": " << msg;
                  });
  // A failed open of a bag that exists is tried again once its create finds
  // the bag there (another run may have made it between the two): those
  // runs finish, and have copied every article.
  EXPECT_GE(faults, 5) << "both input bags, two creates, the directory's open for the flush";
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

// A write may transfer fewer bytes than asked without failing; the rest is
// written by the next call, from where the first one stopped, so that every
// output bag holds its articles byte for byte.
TEST(Faults, ShortWritesAreCarriedOnFromWhereTheyStopped) {
  Corpus corpus = SmallCorpus();
  TempDir dir;
  corpus.Lay(dir);
  RunResult r = RunMorvex({kArgs,
                           dir.path(),
                           {std::string("LD_PRELOAD=") + MORVEX_PRELOAD_FIRST + MORVEX_FAIL_LIB,
                            "MORVEX_SHORT_WRITES=1"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  for (const std::string& bag : corpus.Bags()) {
    std::string want = corpus.old.count(bag) != 0 ? corpus.old.at(bag) : "";
    for (const Piece& p : corpus.pieces) {
      if (p.bag == bag) want += p.text;
    }
    EXPECT_EQ(dir.Read(bag), want) << bag;
  }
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

// A count is confirmed by a positioned read only when the bytes that decide
// lie beyond the buffer; when that read fails, the run ends as for any read
// error, also when chunks of the article are out already.
TEST(Faults, ReadErrorWhileConfirmingACount) {
  const std::string quote = "A line like '#! rnews 512' gives the size.\n";
  const std::string filler(40000, 'x');
  Corpus corpus{
      {
          {"in/news1.bag", "arm.Bag", CountedArticle("alt.rec.music", "hi\n")},
          {"in/news1.bag", "nsb.Bag", CountedArticle("news.software.b", quote)},
          {"in/news1.bag", "nsb.Bag", CountedArticle("news.software.b", quote + filler + "\n")},
          {"in/news1.bag", "ss.Bag", CountedArticle("sci.space", "hi\n")},
          // The quote is met in the second buffer, after one chunk.
          {"in/news2.bag", "nsb.Bag", CountedArticle("news.software.b", filler + quote + filler)},
          {"in/news2.bag", "clc.Bag", CountedArticle("comp.lang.c", "hi\n")},
      },
      {}};
  ASSERT_EQ(CountCalls(corpus, kArgs, "posix/io/rw/pread"), 2)
      << "one read for each long quoting article";
  for (int nth = 1; nth <= 2; ++nth) {
    TempDir dir;
    corpus.Lay(dir);
    PtyScreen screen(25, 80);
    RunResult r = screen.Run({kArgs, dir.path(), FailEnv("posix/io/rw/pread", nth, EIO)});
    std::string context = "pread call " + std::to_string(nth);
    EXPECT_EQ(r.exit_code, 1) << context;
    EXPECT_EQ(LastMessage(screen),
              "ERROR: Can't read from input file: in/news" + std::to_string(nth) + ".bag")
        << context;
    ExpectNothingLost(dir, corpus, context);
    ExpectRerunFinishes(dir, corpus, context);
  }
}

}  // namespace

namespace {

// The order of the system calls, as strace sees them: every output bag has
// its writing started, then is flushed once, then the directory, and only
// then are the input bags erased; nothing is flushed per article or per
// input bag. The bags are flushed together through one io_uring (whose
// kernel threads strace does not see: it sees the ring set up and waited
// on) or, asked for, one after another.
TEST(Flush, EachOutputBagOnceBeforeTheErases) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  for (bool each : {false, true}) {
    SCOPED_TRACE(each ? "one after another" : "together");
    Corpus corpus = SmallCorpus();
    corpus.pieces.push_back({"in/news1.bag", "ss.Bag", Article("sci.space", 300)});
    TempDir dir;
    corpus.Lay(dir);
    RunOptions options{kArgs, dir.path()};
    options.shell = "exec env " + (each ? FlushEachInTurn() : std::string("-u MORVEX_FLUSH")) +
                    " strace -f -y -o " + ShellQuote((dir / "trace").string()) +
                    " -e trace=sync_file_range,fdatasync,fsync,unlink,unlinkat,io_uring_setup,"
                    "io_uring_enter \"$MORVEX\" \"$@\"";
    ASSERT_EQ(RunMorvex(options).exit_code, 0);
    std::vector<std::string> events;
    std::istringstream in(dir.Read("trace"));
    for (std::string line; std::getline(in, line);) {
      auto name_at = [&](char open, char close) {
        std::size_t a = line.find(open), b = line.find(close, a + 1);
        std::string path = line.substr(a + 1, b - a - 1);
        std::string name = path.substr(path.rfind('/') + 1);
        // An erase unlinks the bag under the hidden name it was moved to,
        // ".<name>.morvex-<run>", which stands for the bag's own name.
        std::size_t mark = name.rfind(".morvex-");
        return name[0] == '.' && mark != std::string::npos ? name.substr(1, mark - 1) : name;
      };
      if (line.find(".morvex-settle-") != std::string::npos) {
        // The settle record: made durable before the first article, marked
        // done after the flush, removed at the end.
        events.push_back(line.find("unlink") != std::string::npos ? "drop record" : "record");
      } else if (line.find("sync_file_range(") != std::string::npos) {
        events.push_back("start " + name_at('<', '>'));
      } else if (line.find("io_uring_setup(") != std::string::npos) {
        events.push_back("ring");
      } else if (line.find("io_uring_enter(") != std::string::npos) {
        // A submit and waits for the flushes' ends: one event for them all.
        if (events.back() != "ring flushes") events.push_back("ring flushes");
      } else if (line.find("fdatasync(") != std::string::npos ||
                 line.find("fsync(") != std::string::npos) {
        std::string target = name_at('<', '>');
        events.push_back("flush " + (target == dir.path().filename().string() ? "." : target));
      } else if (line.find("unlink") != std::string::npos) {
        events.push_back("erase " + name_at('"', '"'));
      }
    }
    // The bags may come in any order; all starts come before the flushes,
    // the directory after them, then the erases and the flush of their
    // directory.
    using Set = std::multiset<std::string>;
    Set flushes =
        each ? Set{"flush arm.Bag", "flush clc.Bag", "flush ss.Bag"} : Set{"ring", "ring flushes"};
    ASSERT_EQ(events.size(), 10u + flushes.size()) << dir.Read("trace");
    auto range = [&](std::size_t from, std::size_t to) {
      return Set(events.begin() + static_cast<long>(from), events.begin() + static_cast<long>(to));
    };
    EXPECT_EQ(events[0], "record");
    EXPECT_EQ(range(1, 4), (Set{"start arm.Bag", "start clc.Bag", "start ss.Bag"}));
    EXPECT_EQ(range(4, 4 + flushes.size()), flushes);
    std::size_t after = 4 + flushes.size();
    EXPECT_EQ(events[after], "flush .");
    EXPECT_EQ(events[after + 1], "record");
    EXPECT_EQ(events[after + 2], "erase news1.bag");
    EXPECT_EQ(events[after + 3], "erase news2.bag");
    EXPECT_EQ(events[after + 4], "flush in");
    EXPECT_EQ(events[after + 5], "drop record");
  }
}

}  // namespace
