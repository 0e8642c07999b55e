// Breaks, stops, kills and concurrent runs against the real binary: articles
// are never lost and never left in part (short of SIGKILL, which may cut the
// article in hand but loses nothing), and the terminal is restored.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/bags.h"
#include "tests/support/corpus.h"
#include "tests/support/pty_screen.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

const std::vector<std::string> kArgs = {"in/news*.bag", "3"};

std::size_t Count(const std::string& s, char c) {
  std::size_t n = 0;
  for (char x : s) n += x == c;
  return n;
}

// A break, typed or sent, after a given number of progress dots.
TEST(Breaks, AtManyMomentsLeaveWholeArticlesAndARestoredTerminal) {
  const Corpus corpus = MixedCorpus(3, 150, 11);
  int tried = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    for (std::size_t after_dots : {1u, 2u, 17u, 80u, 149u, 151u, 300u, 449u}) {
      TempDir dir;
      corpus.Lay(dir);
      PtyScreen screen(25, 80);
      bool sent = false;
      RunResult r = screen.Run({kArgs, dir.path()}, [&](PtyScreen& s) {
        if (!sent && Count(s.raw(), '.') >= after_dots + 2) {  // the path shows two dots
          if (sig == SIGINT) {
            s.Type("\x03");
          } else {
            s.Signal(sig);
          }
          sent = true;
        }
      });
      std::string context =
          "signal " + std::to_string(sig) + " after " + std::to_string(after_dots);
      ++tried;
      EXPECT_EQ(r.exit_code, 255) << context;
      bool caret = screen.Rows(13, 25).find("^C") != std::string::npos;
      EXPECT_EQ(caret, sig == SIGINT) << context;
      EXPECT_TRUE(screen.modes_after().c_lflag & ECHO) << context;
      ExpectNothingLost(dir, corpus, context);
      ExpectRerunFinishes(dir, corpus, context);
    }
  }
  EXPECT_EQ(tried, 32);
}

// Kill points spread over the whole run, until fifty have landed after the
// program started (a kill that comes before the exec tests nothing).
TEST(Kills, SigkillAtFiftyMomentsLosesNothing) {
  const Corpus corpus = MixedCorpus(4, 100, 23);
  long long run_us = 0;
  for (int i = 0; i < 3; ++i) {
    TempDir timing;
    corpus.Lay(timing);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(RunMorvex({kArgs, timing.path()}).exit_code, 0);
    run_us = std::max<long long>(run_us, std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - t0)
                                             .count());
  }
  int landed = 0, attempts = 0;
  for (; landed < 50 && attempts < 400; ++attempts) {
    TempDir dir;
    corpus.Lay(dir);
    RunOptions options{kArgs, dir.path()};
    options.signal_after_us = 1000 + run_us * ((attempts * 37) % 100) / 100;
    options.signal = SIGKILL;
    RunResult r = RunMorvex(options);
    std::string context = "kill at " + std::to_string(options.signal_after_us) + " us";
    if (r.signal == SIGKILL) ++landed;
    ExpectNothingLost(dir, corpus, context, true);
    ExpectRerunFinishes(dir, corpus, context, true);
  }
  EXPECT_GE(landed, 50) << attempts << " attempts over a run of " << run_us << " us";
  RecordProperty("kill_attempts", attempts);
}

TEST(Concurrency, TwoRunsSharingOutputBagsInterleaveNothing) {
  const Corpus corpus = MixedCorpus(2, 300, 5);
  int met_held = 0;
  for (int round = 0; round < 8; ++round) {
    TempDir dir;
    corpus.Lay(dir);
    RunResult a, b;
    std::thread ta([&] { a = RunMorvex({{"in/news1.bag", "3"}, dir.path()}); });
    std::thread tb([&] { b = RunMorvex({{"in/news2.bag", "3"}, dir.path()}); });
    ta.join();
    tb.join();
    std::string context = "round " + std::to_string(round);
    for (const RunResult* r : {&a, &b}) {
      EXPECT_TRUE(r->exit_code == 0 || r->exit_code == 1) << context;
      met_held += r->exit_code == 1;
    }
    ExpectNothingLost(dir, corpus, context);
    ExpectRerunFinishes(dir, corpus, context);
  }
  RecordProperty("runs_that_met_a_held_bag", met_held);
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
