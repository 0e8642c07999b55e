// The settle record against kills of the real program: whatever moment a
// SIGKILL comes at (in a split, in the flush, between the move aside and the
// unlink, after the unlink and before the directory's flush), the next run
// leaves every article in its output bag exactly once and whole, and nothing
// of the killed run behind. A run that appended to a killed run's output bag
// meanwhile keeps its bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/counted_bags.h"
#include "tests/support/as_nobody.h"
#include "tests/support/id_articles.h"
#include "tests/support/id_count.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kArgs = {"in/news*.bag", "3"};

// Input bags of articles with IDs of their own, some beyond the buffer.
struct Bags {
  IdTexts all;
  std::vector<std::pair<std::string, std::string>> files;
  Bags(int bags, int articles) {
    for (int b = 1; b <= bags; ++b) {
      files.emplace_back("in/news" + std::to_string(b) + ".bag",
                         IdBag("n" + std::to_string(b) + "-", articles, &all));
    }
  }
  void Lay(const TempDir& dir) const {
    for (const auto& [name, text] : files) dir.Write(name, text);
  }
};

// How many calls of `point` a clean run of the bags makes.
int Calls(const Bags& bags, const std::string& point) {
  TempDir dir;
  bags.Lay(dir);
  RunOptions options{kArgs, dir.path()};
  options.pause_point = point;
  options.pause_count_file = dir / "calls";
  EXPECT_EQ(RunMorvex(options).exit_code, 0) << point;
  return std::atoi(dir.Read("calls").c_str());
}

// The names that begin with a dot in `dir` (records, hidden names).
std::string HiddenNames(const TempDir& dir) {
  std::string names;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    if (name[0] == '.') names += name + " ";
  }
  return names;
}

// A run on the bags killed at the `at`-th call of `point`.
void KillAt(const TempDir& dir, const std::string& point, int at, const std::string& context) {
  RunOptions options{kArgs, dir.path()};
  options.pause_point = point;
  options.pause_at = {at};
  RunResult r = RunMorvex(options, [](pid_t pid, int) { kill(pid, SIGKILL); });
  EXPECT_EQ(r.signal, SIGKILL) << context;
}

// The rerun finishes, and every article is in its output bag once and whole,
// with nothing of the killed run left (the test's own trace files aside).
void ExpectRerunCopiesEachOnce(const TempDir& dir, const Bags& bags, const std::string& context) {
  RunResult again = RunMorvex({kArgs, dir.path()});
  EXPECT_EQ(again.exit_code, 0) << context << again.err;
  EXPECT_EQ(dir.ListFiles("in"), "") << context;
  EXPECT_EQ(CheckIds(dir.path(), bags.all), "") << context;
  EXPECT_EQ(HiddenNames(dir), "") << context;
}

// A kill at moments of every kind, spread over each kind's calls.
TEST(SettleRecord, AKillAtAnyKindOfMomentIsRepeatedByNothing) {
  const Bags bags(4, 30);
  const struct {
    const char* point;
    int moments;
  } kinds[] = {
      {"posix/io/rw/write", 12},       // in a split: an article, or a chunk of one
      {"posix/io/sync/fdatasync", 6},  // the record's flushes and the output bags'
      {"rename", 4},                   // the erase's move aside, after the mark
      {"posix/io/dir/unlink", 4},      // the unlink of a hidden name
      {"posix/io/sync/fsync", 2},      // the flush of a directory
  };
  for (const auto& kind : kinds) {
    const int calls = Calls(bags, kind.point);
    ASSERT_GE(calls, kind.moments) << kind.point;
    for (int i = 0; i < kind.moments; ++i) {
      const int at = 1 + i * calls / kind.moments;
      const std::string context = std::string(kind.point) + " call " + std::to_string(at);
      TempDir dir;
      bags.Lay(dir);
      KillAt(dir, kind.point, at, context);
      ExpectRerunCopiesEachOnce(dir, bags, context);
    }
  }
}

// Sixty runs of bags with large articles, each killed at a random write or
// flush, each followed by a rerun; then one set of bags whose runs are
// killed again and again before one runs to its end.
TEST(SettleRecord, RandomKillsOfRunsWithLargeArticles) {
  const Bags bags(6, 40);
  const char* kPoints[] = {"posix/io/rw/write", "posix/io/sync/fdatasync", "rename"};
  int calls[3];
  for (int p = 0; p < 3; ++p) calls[p] = Calls(bags, kPoints[p]);
  std::mt19937 random(20270104);
  for (int run = 0; run < 60; ++run) {
    const int p = static_cast<int>(random() % 3);
    const int at = 1 + static_cast<int>(random() % static_cast<unsigned>(calls[p]));
    const std::string context = std::string(kPoints[p]) + " call " + std::to_string(at);
    TempDir dir;
    bags.Lay(dir);
    KillAt(dir, kPoints[p], at, context);
    ExpectRerunCopiesEachOnce(dir, bags, context);
  }
  TempDir dir;
  bags.Lay(dir);
  for (int kill = 0; kill < 12; ++kill) {
    // Each run has less to do than the one before: its kill comes early.
    KillAt(dir, "posix/io/rw/write", 1 + static_cast<int>(random() % 40),
           "kill " + std::to_string(kill));
  }
  ExpectRerunCopiesEachOnce(dir, bags, "after twelve kills");
}

// Killed after its mark and before its erase; then a writer without a lock
// appends to one of its bags. The rerun finishes the erase of the others
// and splits only what was added to that one; so does a run after a run
// whose pattern did not name that bag (it kept what the record told).
TEST(SettleRecord, WhatAWriterAddsAfterTheMarkIsSplitAndNothingElse) {
  for (bool other_run_between : {false, true}) {
    const std::string context = other_run_between ? "a run of another pattern between" : "rerun";
    Bags bags(2, 10);
    TempDir dir;
    bags.Lay(dir);
    KillAt(dir, "rename", 1, context);
    IdTexts more;
    const std::string added = IdBag("added-", 5, &more);
    std::string first = dir.Read("in/news1.bag");
    ASSERT_EQ(first, bags.files[0].second) << context << ": not erased yet";
    dir.Write("in/news1.bag", first + added);
    bags.all.insert(more.begin(), more.end());
    if (other_run_between) {
      RunResult other = RunMorvex({{"in/none*.bag", "3"}, dir.path()});
      EXPECT_EQ(other.exit_code, 0) << context << other.err;
    }
    ExpectRerunCopiesEachOnce(dir, bags, context);
  }
}

// Killed after its mark and before its erase; then a program rewrites one of
// its bags under its name (a shell's `>`: the same file, new articles), as
// long as before or longer. The rerun takes it for the new bag it is and
// splits it whole: not erased for the length it had, nor split only past
// it.
TEST(SettleRecord, ABagRewrittenAfterTheMarkIsSplitWhole) {
  for (int articles : {10, 14}) {
    const std::string context = std::to_string(articles) + " articles written over 10";
    Bags bags(2, 10);
    TempDir dir;
    bags.Lay(dir);
    KillAt(dir, "rename", 1, context);
    ASSERT_EQ(dir.Read("in/news1.bag"), bags.files[0].second) << context << ": not erased yet";
    IdTexts fresh;
    const std::string rewritten = IdBag("r1-", articles, &fresh);
    if (articles == 10) {
      ASSERT_EQ(rewritten.size(), bags.files[0].second.size()) << context;
    }
    dir.Write("in/news1.bag", rewritten);
    bags.all.insert(fresh.begin(), fresh.end());
    ExpectRerunCopiesEachOnce(dir, bags, context);
  }
}

// Killed after its mark and before its erase; then its input directory can
// be written and searched but no longer read. The rerun erases the bag
// there, brings that to stable storage through the bag's file system, and
// the record goes at once.
TEST(SettleRecord, AnEraseInADirectoryThatCannotBeReadIsFlushedAndTheRecordGoes) {
  if (std::string why = AsNobody::WhyNot(); !why.empty()) GTEST_SKIP() << why;
  AsNobody nobody;
  Bags bags(1, 10);
  TempDir dir;
  bags.Lay(dir);
  ASSERT_NO_FATAL_FAILURE(BagsOfAnotherUser(dir, {"in/news1.bag"}));
  // Unchanged for 3 s: the erase waits for no writer.
  struct timespec past[2];
  clock_gettime(CLOCK_REALTIME, &past[0]);
  past[0].tv_sec -= 3;
  past[1] = past[0];
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "in/news1.bag").c_str(), past, 0), 0);
  RunOptions killed{kArgs, dir.path()};
  killed.shell = nobody.Shell();
  killed.pause_point = "rename";
  killed.pause_at = {1};  // the erase's move aside, after the mark
  RunMorvex(killed, [](pid_t pid, int) { kill(pid, SIGKILL); });
  ASSERT_TRUE(dir.Exists("in/news1.bag"));
  ASSERT_NE(HiddenNames(dir), "") << "the killed run's record";
  ASSERT_EQ(chmod((dir / "in").c_str(), 0300), 0);
  RunOptions again{{"none.bag", "3"}, dir.path()};
  again.shell = nobody.Shell();
  RunResult r = RunMorvex(again);
  ASSERT_EQ(chmod((dir / "in").c_str(), 0700), 0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(HiddenNames(dir), "");
  EXPECT_EQ(CheckIds(dir.path(), bags.all), "");
}

// A bag whose name this run can't erase (its directory is another user's)
// is split once, however many runs follow: each tells the next how far it
// was split, by the record it leaves. Rewritten under its name, it is split
// whole again.
TEST(SettleRecord, ABagThatCanNotBeErasedIsSplitOnceAcrossRuns) {
  if (std::string why = AsNobody::WhyNot(); !why.empty()) GTEST_SKIP() << why;
  AsNobody nobody;
  TempDir dir;
  IdTexts all;
  const std::string first = IdBag("n1-", 6, &all);
  dir.Write("in/news1.bag", first);
  // The output directory is nobody's; in/ and the bag stay root's.
  ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
  RunOptions options{kArgs, dir.path()};
  options.shell = nobody.Shell();
  // Each article once in the output bags (the input bag holds them too).
  auto once = [&](const std::string& context) {
    std::string problems;
    std::map<std::string, int> seen = CountIds(dir.path(), all, &problems, CountDepth::kTop);
    EXPECT_EQ(problems, "") << context;
    for (const auto& [id, text] : all) EXPECT_EQ(seen[id], 1) << context << ": " << id;
  };
  for (int run = 1; run <= 3; ++run) {
    RunResult r = RunMorvex(options);
    EXPECT_EQ(r.exit_code, 0) << "run " << run << r.err;
    EXPECT_EQ(dir.Read("in/news1.bag"), first) << "run " << run;
    once("run " + std::to_string(run));
  }
  IdTexts fresh;
  const std::string rewritten = IdBag("r1-", 6, &fresh);
  ASSERT_EQ(rewritten.size(), first.size());
  dir.Write("in/news1.bag", rewritten);
  all.insert(fresh.begin(), fresh.end());
  RunResult r = RunMorvex(options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  once("rewritten");
}

// Killed in its split; then another program holds the lock of every output
// bag. The rerun's repair waits for a held bag as long as a split does and
// no longer: it ends, keeping the killed run's record. Once the locks are
// let go, the next run repairs and finishes, every article once.
TEST(SettleRecord, AnOutputBagHeldAtTheRepairKeepsTheRecordForALaterRun) {
  Bags bags(2, 10);
  TempDir dir;
  bags.Lay(dir);
  KillAt(dir, "posix/io/rw/write", 4, "the fourth write");
  std::vector<int> locks;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().extension() != ".Bag") continue;
    int fd = open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    locks.push_back(fd);
  }
  ASSERT_FALSE(locks.empty());
  RunResult held = RunMorvex({kArgs, dir.path()});
  EXPECT_EQ(held.exit_code, 1) << held.err;
  EXPECT_NE(held.err.find("Can't Open/Create output file"), std::string::npos) << held.err;
  EXPECT_NE(HiddenNames(dir).find(".morvex-settle-"), std::string::npos)
      << "the record stays while a bag it cuts back is held";
  for (int fd : locks) close(fd);
  ExpectRerunCopiesEachOnce(dir, bags, "after the locks were let go");
}

// Run A stops in the middle of its split, after articles to ss.Bag; run B
// appends to a bag, settles and erases its bag; A is killed. Where B
// appended to ss.Bag, the rerun must not cut B's articles off with A's: it
// leaves the bag as it is, says how many articles of A may be there twice,
// and copies A's bag again. So whether A made ss.Bag or found it holding
// articles of an earlier run. B's claim on another bag keeps nothing of A's
// in ss.Bag: that is cut back, and each article is there once.
TEST(SettleRecord, AnotherRunsArticlesAreNeverCutBack) {
  const struct {
    const char* context;
    bool earlier;       // ss.Bag holds articles of an earlier run
    const char* group;  // of B's articles
  } cases[] = {
      {"ss.Bag made by A", false, "sci.space"},
      {"ss.Bag there before", true, "sci.space"},
      {"B's articles in another bag", false, "alt.test"},
  };
  for (const auto& c : cases) {
    const std::string context = c.context;
    const bool same_bag = std::string(c.group) == "sci.space";
    TempDir dir;
    IdTexts a_ids, b_ids, old_ids;
    std::string a_bag, b_bag;
    for (int i = 0; i < 6; ++i) {
      const std::string ai = "a" + std::to_string(i), bi = "b" + std::to_string(i);
      a_ids[ai] = IdArticle(ai, "sci.space", 500);
      b_ids[bi] = IdArticle(bi, c.group, 500);
      a_bag += a_ids[ai];
      b_bag += b_ids[bi];
    }
    if (c.earlier) dir.Write("ss.Bag", IdBag("old", 4, &old_ids));
    dir.Write("in/a.bag", a_bag);
    dir.Write("in/b.bag", b_bag);
    RunOptions a{{"in/a.bag", "3"}, dir.path()};
    // At the fourth article three are in ss.Bag. Where the bag was there
    // before, A's clock goes a minute ahead at its first article, so that
    // the bag is long made when A's settle begins: only A's record's
    // length of it tells B what to claim.
    a.pause_at = {1, 4};
    a.env = {"MORVEX_PAUSE_AHEAD_MS=" + std::string(c.earlier ? "61000" : "0") + ",0",
             "MORVEX_PAUSE_AHEAD_WALL=1"};
    RunResult b;
    RunResult r = RunMorvex(a, [&](pid_t pid, int pause) {
      if (pause == 1) return;
      b = RunMorvex({{"in/b.bag", "3"}, dir.path()});
      kill(pid, SIGKILL);
    });
    EXPECT_EQ(r.signal, SIGKILL) << context;
    EXPECT_EQ(b.exit_code, 0) << context << b.err;
    EXPECT_FALSE(dir.Exists("in/b.bag")) << context;
    RunResult again = RunMorvex({{"in/a.bag", "3"}, dir.path()});
    EXPECT_EQ(again.exit_code, 0) << context << again.err;
    if (same_bag) {
      EXPECT_NE(again.err.find("3 articles of an ended run may be there twice: \"ss.Bag\""),
                std::string::npos)
          << context << again.err;
    } else {
      EXPECT_EQ(again.err.find("may be there twice"), std::string::npos) << context << again.err;
    }
    std::string problems;
    IdTexts known = a_ids;
    known.insert(b_ids.begin(), b_ids.end());
    known.insert(old_ids.begin(), old_ids.end());
    std::map<std::string, int> seen = CountIds(dir.path(), known, &problems, CountDepth::kTop);
    EXPECT_EQ(problems, "") << context;
    for (const auto& [id, text] : b_ids) EXPECT_EQ(seen[id], 1) << context << id;
    for (const auto& [id, text] : old_ids) EXPECT_EQ(seen[id], 1) << context << id;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(seen["a" + std::to_string(i)], same_bag && i < 3 ? 2 : 1) << context << i;
    }
    EXPECT_EQ(HiddenNames(dir), "") << context;
  }
}

// A batcher that takes an output bag out of the directory after a kill,
// without the step that puts it right: the next run finds the bag gone,
// says so, and copies the killed run's bag again; the record goes.
TEST(SettleRecord, ABagTakenAwayAfterAKillIsSaidToHoldArticlesTwice) {
  IdTexts all;
  std::string bag;
  for (int i = 0; i < 4; ++i) {
    const std::string id = "s" + std::to_string(i);
    all[id] = IdArticle(id, "sci.space", 600);
    bag += all[id];
  }
  TempDir dir;
  dir.Write("spool/in/news1.bag", bag);
  fs::create_directory(dir / "outgoing");
  RunOptions killed{kArgs, dir / "spool"};
  killed.pause_at = {3};  // two articles are in ss.Bag
  RunMorvex(killed, [](pid_t pid, int) { kill(pid, SIGKILL); });
  fs::rename(dir / "spool/ss.Bag", dir / "outgoing/ss");
  RunResult again = RunMorvex({kArgs, dir / "spool"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("Articles of an ended run may be there twice: \"ss.Bag\""),
            std::string::npos)
      << again.err;
  EXPECT_EQ(CheckIds(dir / "spool", all), "");
  EXPECT_EQ(HiddenNames(dir), "");
}

// An article whose count is 14 too large, copied into a.Bag so that the bag
// ends on a page of the file, is kept whole when the next run appends: only
// a recorded length is ever cut back to.
TEST(SettleRecord, ACountTooLargeOnAPageKeepsItsArticle) {
  TempDir dir;
  std::string article = CountedIdArticle("alt.test", "old", 4096);
  const std::size_t eol = article.find('\n');
  const std::size_t count = std::stoul(article.substr(9, eol - 9));
  const std::string wrong = "#! rnews " + std::to_string(count + 14);
  ASSERT_EQ(wrong.size(), eol);
  article.replace(0, eol, wrong);
  ASSERT_EQ(article.size(), 4096u);
  dir.Write("NEWS1.BAG", article);
  // Unchanged for a minute by the run's clock when it reads the article:
  // its count is wrong, not waiting for the rest.
  RunOptions stale{{"NEWS1.BAG", "1"}, dir.path()};
  stale.pause_at = {1};
  stale.env = {"MORVEX_PAUSE_AHEAD_MS=61000", "MORVEX_PAUSE_AHEAD_WALL=1"};
  RunResult first = RunMorvex(stale, [](pid_t, int) {});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(dir.Read("a.Bag"), article);
  const std::string next = CountedIdArticle("alt.other", "new", 300);
  dir.Write("NEWS2.BAG", next);
  RunResult second = RunMorvex({{"NEWS2.BAG", "1"}, dir.path()});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(dir.Read("a.Bag") == article + next);
}

// The README's steps for taking an output bag whole, after a run was killed
// at each of its writes (some in the middle of a long article to ss.Bag):
// the batch taken never ends in a cut article, and after the next run every
// article is once in the output bags or the batch.
TEST(SettleRecord, TheStepsForTakingABagWholeAfterAKill) {
  IdTexts all;
  std::string bag;
  for (int i = 0; i < 4; ++i) {
    const std::string id = "s" + std::to_string(i);
    all[id] = IdArticle(id, "sci.space", i == 2 ? 100000 : 600);
    bag += all[id];
  }
  const auto lay = [&](const TempDir& dir) {
    dir.Write("spool/in/news1.bag", bag);
    fs::create_directory(dir / "outgoing");
  };
  int writes = 0;
  {
    TempDir dir;
    lay(dir);
    RunOptions options{kArgs, dir / "spool"};
    options.pause_point = "posix/io/rw/write";
    options.pause_count_file = dir / "writes";
    ASSERT_EQ(RunMorvex(options).exit_code, 0);
    writes = std::atoi(dir.Read("writes").c_str());
  }
  ASSERT_GE(writes, 6);
  for (int at = 1; at <= writes; ++at) {
    const std::string context = "killed at write " + std::to_string(at);
    TempDir dir;
    lay(dir);
    RunOptions killed{kArgs, dir / "spool"};
    killed.pause_point = "posix/io/rw/write";
    killed.pause_at = {at};
    RunMorvex(killed, [](pid_t pid, int) { kill(pid, SIGKILL); });
    if (!dir.Exists("spool/ss.Bag")) continue;
    RunOptions steps{{}, dir / "spool"};
    steps.shell =
        "mv ss.Bag .ss.taken && flock .ss.taken true && \"$MORVEX\" no-such.bag 3 && "
        "mv .ss.taken ../outgoing/ss";
    RunResult taken = RunMorvex(steps);
    EXPECT_EQ(taken.exit_code, 0) << context << taken.err;
    std::map<std::string, int> seen;
    EXPECT_EQ(ReadByCounts(dir.Read("outgoing/ss"), &seen), "") << context;
    RunResult again = RunMorvex({kArgs, dir / "spool"});
    EXPECT_EQ(again.exit_code, 0) << context << again.err;
    EXPECT_EQ(CheckIds(dir.path(), all), "") << context;
    EXPECT_EQ(HiddenNames(dir), "") << context;
  }
}

}  // namespace
