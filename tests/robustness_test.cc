// Breaks, stops, kills, concurrent runs and thousands of output bags against
// the real binary: articles are never lost and never left in part (short of
// SIGKILL, which may cut the article in hand but loses nothing), and the
// terminal is restored. Breaks and kills come while the program stands at a
// known moment (tests/fault/pause_at.c), so no run can end before them.
// After a kill, the rerun repeats nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/bags.h"
#include "tests/support/corpus.h"
#include "tests/support/patience.h"
#include "tests/support/pty_screen.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

const std::vector<std::string> kArgs = {"in/news*.bag", "3"};

// A break, typed or sent, while the program stands at the start of a given
// article (counted over all bags): the bags split before are in the output
// bags, what the bag in hand gave is taken back, and the terminal is
// restored.
TEST(Breaks, AtManyMomentsLeaveWholeArticlesAndARestoredTerminal) {
  const Corpus corpus = MixedCorpus(3, 150, 11);
  const std::vector<int> kMoments = {1, 2, 17, 80, 150, 151, 300, 450};
  const struct {
    const char* name;
    std::vector<int> signals;  // none: Ctrl-C typed on the terminal
    std::vector<int> articles;
  } kBreaks[] = {
      {"Ctrl-C", {}, kMoments},
      {"SIGTERM", {SIGTERM}, kMoments},
      {"SIGHUP", {SIGHUP}, kMoments},
      {"SIGQUIT", {SIGQUIT}, kMoments},
      // Both arrive before the next console write, in either order: the user
      // break outranks the stop.
      {"SIGINT then SIGTERM", {SIGINT, SIGTERM}, {2, 300}},
      {"SIGTERM then SIGINT", {SIGTERM, SIGINT}, {2, 300}},
  };
  for (const auto& b : kBreaks) {
    bool user_break = b.signals.empty() || std::count(b.signals.begin(), b.signals.end(), SIGINT);
    for (int article : b.articles) {
      TempDir dir;
      corpus.Lay(dir);
      PtyScreen screen(25, 80);
      RunOptions options{kArgs, dir.path()};
      options.pause_at = {article};
      RunResult r = screen.Run(options, {}, [&](PtyScreen& s, int) {
        if (b.signals.empty()) s.TypeInterrupt();
        for (int sig : b.signals) {
          s.Signal(sig);
          s.Settle();  // each is taken before the next is sent
        }
      });
      std::string context = std::string(b.name) + " at article " + std::to_string(article);
      ASSERT_EQ(r.pauses, 1) << context;
      EXPECT_EQ(r.exit_code, 255) << context;
      bool caret = screen.Rows(13, 25).find("^C") != std::string::npos;
      EXPECT_EQ(caret, user_break) << context;
      EXPECT_TRUE(screen.modes_after().c_lflag & ECHO) << context;
      // 150 articles a bag; the break at a bag's last article comes at the
      // end of its row of dots, before it is held.
      const auto split_before = static_cast<std::size_t>((article - 1) / 150 * 150);
      EXPECT_EQ(ExpectNothingLost(dir, corpus, context), split_before)
          << context << ": the bags before it, and nothing of the bag in hand";
      // Settled on the way out: no record is left for a later run.
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_NE(e.path().filename().string().rfind(".morvex-settle-", 0), 0u) << context;
      }
      ExpectRerunFinishes(dir, corpus, context);
    }
  }
}

// SIGKILL at fifty moments spread over the whole run: the program stands
// just before one of its reads, writes, opens, flushes or erases when the
// kill comes, so every kill lands, wherever the scheduler puts the runs.
// The rerun copies every article once.
TEST(Kills, SigkillAtFiftyMomentsLosesNothing) {
  const Corpus corpus = MixedCorpus(4, 100, 23);
  // The four output bags are flushed once, with the directory, for all four
  // input bags, which are erased after that.
  const std::pair<const char*, int> kMoments[] = {
      {"posix/io/rw/write", 19},      {"posix/io/rw/read", 12},   {"posix/io/oc/open", 10},
      {"posix/io/sync/fdatasync", 4}, {"posix/io/sync/fsync", 1}, {"posix/io/dir/unlink", 4}};
  int killed = 0;
  for (auto [point, moments] : kMoments) {
    int calls = CountCalls(corpus, kArgs, point);
    ASSERT_GE(calls, moments) << point;
    for (int i = 0; i < moments; ++i) {
      TempDir dir;
      corpus.Lay(dir);
      RunOptions options{kArgs, dir.path()};
      options.pause_point = point;
      options.pause_at = {1 + i * calls / moments};
      RunResult r = RunMorvex(options, [](pid_t pid, int) { kill(pid, SIGKILL); });
      std::string context =
          std::string("kill before ") + point + " call " + std::to_string(options.pause_at[0]);
      EXPECT_EQ(r.signal, SIGKILL) << context;
      killed += r.signal == SIGKILL;
      ExpectNothingLost(dir, corpus, context, true);
      ExpectRerunCopiesEachOnce(dir, corpus, context);
    }
  }
  EXPECT_EQ(killed, 50);
}

// More output bags from one input bag than the table of bags to flush holds
// at once: it is flushed early, and every article reaches its own bag.
TEST(ManyBags, FourThousandAndNinetySevenBagsFromOneInputBag) {
  constexpr int kBags = 4097;
  const std::string digits = "abcdefghijklmnopqrstuvwxyz0123456789";
  TempDir dir;
  std::string bag;
  std::vector<std::pair<std::string, std::string>> want;
  for (int i = 0; i < kBags; ++i) {
    std::string name = {digits[i / (36 * 36)], digits[i / 36 % 36], digits[i % 36]};
    std::string article = Article(std::string(1, name[0]) + "x." + name[1] + "y." + name[2] + "z");
    bag += article;
    want.emplace_back(name + ".Bag", article);
  }
  dir.Write("in/news1.bag", bag);
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  // A run that hangs is ended, and fails; this one takes a second.
  options.signal_after_us = 120 * 1000 * 1000;
  options.signal = SIGKILL;
  RunResult r = RunMorvex(options);
  ASSERT_EQ(r.signal, 0) << "the run hung";
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(dir.Exists("in/news1.bag"));
  int right = 0;
  for (const auto& [name, article] : want) right += dir.Read(name) == article;
  EXPECT_EQ(right, kBags) << "output bags that hold their article";
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, kBags) << "no other file";
}

// Run B splits its own bag, to the same output bags, while run A stands
// between two articles (B then goes through), or while A holds the lock of
// an output bag that it is writing an article to (B is refused that bag).
TEST(Concurrency, TwoRunsSharingOutputBagsInterleaveNothing) {
  const Corpus corpus = MixedCorpus(2, 300, 5);
  const struct {
    const char* moment;
    const char* point;
    int at;
    int b_exit;
  } kMoments[] = {
      {"between two articles", "article", 1, 0},
      {"between two articles", "article", 150, 0},
      {"between two articles", "article", 300, 0},
      // The lock calls: the input bag's, the first output bag's, and letting
      // that one go once its article is written.
      {"holding the lock of the output bag it writes to", "flock", 3, 1},
  };
  for (const auto& m : kMoments) {
    TempDir dir;
    corpus.Lay(dir);
    RunOptions options{{"in/news1.bag", "3"}, dir.path()};
    options.pause_point = m.point;
    options.pause_at = {m.at};
    RunResult b;
    RunResult a = RunMorvex(options, [&](pid_t, int) {
      b = RunMorvex({{"in/news2.bag", "3"}, dir.path()});
    });
    std::string context = std::string("B while A stands ") + m.moment + " (" + m.point + " " +
                          std::to_string(m.at) + ")";
    ASSERT_EQ(a.pauses, 1) << context;
    EXPECT_EQ(a.exit_code, 0) << context;
    EXPECT_EQ(b.exit_code, m.b_exit) << context << b.err;
    ExpectNothingLost(dir, corpus, context);
    ExpectRerunFinishes(dir, corpus, context);
  }
}

// B needs an output bag whose lock A holds while it writes one article: B
// waits for that lock, and goes on once A has let go of it.
TEST(Concurrency, OutputBagLockedByAnotherRunIsWaitedFor) {
  TempDir dir;
  const std::string first = Article("sci.space"), second = Article("sci.space", 2000);
  dir.Write("ss.Bag", "");
  dir.Write("in/news1.bag", first);
  dir.Write("in/news2.bag", second);
  // A stops before its third lock call (the input bag's, ss.Bag's, letting
  // ss.Bag go after its article): it holds ss.Bag, its article written.
  std::promise<void> a_paused, a_go;
  RunResult a;
  std::thread run_a([&] {
    RunOptions options{{"in/news1.bag", "3"}, dir.path()};
    options.pause_point = "flock";
    options.pause_at = {3};
    a = RunMorvex(options, [&](pid_t, int) {
      a_paused.set_value();
      a_go.get_future().wait_for(std::chrono::seconds(kPatienceSeconds));
    });
  });
  a_paused.get_future().wait();
  // B tries ss.Bag (its second lock call) while A holds it; when it tries
  // again, A finishes first.
  RunOptions options{{"in/news2.bag", "3"}, dir.path()};
  options.pause_point = "flock";
  options.pause_at = {3};
  RunResult b = RunMorvex(options, [&](pid_t, int) {
    a_go.set_value();
    run_a.join();
  });
  if (run_a.joinable()) {
    a_go.set_value();
    run_a.join();
  }
  EXPECT_EQ(b.pauses, 1) << "B tried ss.Bag again";
  EXPECT_EQ(a.exit_code, 0);
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(dir.Read("ss.Bag"), first + second);
}

// One run creates an output bag; before it has locked the new bag, another
// run opens it, appends an article and lets it go. The first run must then
// append behind that article, not write over it from the start.
TEST(Concurrency, BagWrittenByAnotherRunBetweenCreateAndLockKeepsBoth) {
  TempDir dir;
  const std::string first = Article("sci.space"), second = Article("sci.space", 2000);
  dir.Write("in/news1.bag", first);
  dir.Write("in/news2.bag", second);
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  // Locks: the input bag's, then the one right after ss.Bag is created.
  options.pause_point = "flock";
  options.pause_at = {2};
  RunResult other;
  RunResult r = RunMorvex(options, [&](pid_t, int) {
    ASSERT_TRUE(dir.Exists("ss.Bag")) << "created, not yet locked";
    other = RunMorvex({{"in/news2.bag", "3"}, dir.path()});
  });
  ASSERT_EQ(r.pauses, 1);
  EXPECT_EQ(other.exit_code, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_TRUE(dir.Read("ss.Bag") == second + first)
      << "ss.Bag holds " << dir.Read("ss.Bag").size() << " bytes of " << (second + first).size();
}

TEST(Concurrency, ARunThatMeetsItsOwnInputAsOutputStops) {
  // arm.Bag is an input here, and its articles belong in arm.Bag.
  TempDir dir;
  const std::string art = Article("alt.rec.music");
  dir.Write("arm.Bag", art + art);
  PtyScreen screen(25, 80);
  RunResult r = screen.Run({{"C:*.BAG", "3"}, dir.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(screen.Row(15), "ERROR: Can't Open/Create output file: \"arm.Bag\"");
  EXPECT_EQ(dir.Read("arm.Bag"), art + art) << "no bag is appended to itself";
}

}  // namespace
