// Bags whose lock another program holds. An input bag that another run is
// splitting (or a writer that locks is adding to) is left to its holder, and
// the run goes on with the next one. An output bag that another run is
// writing an article to is waited for; only a lock held longer than the
// wait ends the run. Every article is counted by its Message-ID.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/counted_bags.h"
#include "tests/support/as_nobody.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kLeftToIt[] =
    "Processing: in/news1.bag\nHeld by another run or writer: left to it\n";

// Holds the flock of a file, as another program would.
class Holder {
 public:
  explicit Holder(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "can't hold " << path;
  }
  ~Holder() {
    if (fd_ >= 0) close(fd_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  int fd_;
};

// A run that meets a bag another run is splitting skips it and splits the
// others; the other run splits it to its end. Both end with exit 0.
TEST(HeldBags, AnInputBagThatAnotherRunSplitsIsLeftToIt) {
  TempDir dir;
  std::vector<std::string> ids;
  dir.Write("in/news1.bag", SmallArticles("a", 40, &ids));
  dir.Write("in/news2.bag", SmallArticles("b", 40, &ids));
  RunOptions first{{"in/news1.bag", "3"}, dir.path()};
  first.pause_at = {20};  // the 20th article of news1.bag, the bag held
  RunResult overlapping;
  RunResult r = RunMorvex(first, [&](pid_t, int) {
    overlapping = RunMorvex({{"in/news?.bag", "3"}, dir.path()});
  });
  ASSERT_EQ(r.pauses, 1);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(overlapping.exit_code, 0) << overlapping.err;
  EXPECT_NE(overlapping.err.find(kLeftToIt), std::string::npos) << overlapping.err;
  EXPECT_NE(overlapping.err.find("Processing: in/news2.bag\n"), std::string::npos);
  EXPECT_EQ(dir.ListFiles("in"), "");
  ExpectEachOnceAndWhole(dir, ids, "overlapping runs");
}

TEST(HeldBags, AnInputBagThatALockingWriterHoldsIsLeftAsItIs) {
  TempDir dir;
  std::vector<std::string> ids, held;
  const std::string news1 = SmallArticles("a", 10, &held);
  dir.Write("in/news1.bag", news1);
  dir.Write("in/news2.bag", SmallArticles("b", 10, &ids));
  Holder writer((dir / "in/news1.bag").string());
  RunResult r = RunMorvex({{"in/news?.bag", "3"}, dir.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(kLeftToIt), std::string::npos) << r.err;
  EXPECT_EQ(dir.Read("in/news1.bag"), news1);
  EXPECT_EQ(dir.ListFiles("in"), "news1.bag");
  ExpectEachOnceAndWhole(dir, ids, "locking writer");
}

// Two runs write to ss.Bag. Run A stands right before it lets go of the
// bag's lock, its article written; run B then tries the lock, fails, and
// stands before its next try; A lets go and reaches its next lock; B's try
// then finds the bag free. Both end with exit 0, each article once.
TEST(HeldBags, TwoRunsWritingTheSameOutputBagWaitForEachOther) {
  TempDir dir;
  std::vector<std::string> ids;
  std::string news1 = CountedIdArticle("sci.space", "a-first", 2000);
  ids.push_back("a-first");
  dir.Write("in/news1.bag", news1 + SmallArticles("a", 30, &ids));
  std::string news2 = CountedIdArticle("sci.space", "b-first", 3000);
  ids.push_back("b-first");
  dir.Write("in/news2.bag", news2 + SmallArticles("b", 30, &ids));

  std::promise<void> b_retrying, a_let_go;
  std::future<void> b_retrying_seen = b_retrying.get_future();
  std::shared_future<void> a_let_go_seen = a_let_go.get_future().share();
  RunResult b;
  std::thread run_b;
  // Locks of A: its input bag, ss.Bag for its first article, the letting go
  // of ss.Bag once that article is written, the next output bag.
  RunOptions a_options{{"in/news1.bag", "3"}, dir.path()};
  a_options.pause_point = "flock";
  a_options.pause_at = {3, 4};
  RunResult a = RunMorvex(a_options, [&](pid_t, int pause) {
    if (pause == 2) {
      a_let_go.set_value();
      return;
    }
    // Locks of B: its input bag, ss.Bag (held by A), ss.Bag again.
    run_b = std::thread([&] {
      RunOptions b_options{{"in/news2.bag", "3"}, dir.path()};
      b_options.pause_point = "flock";
      b_options.pause_at = {2, 3};
      b = RunMorvex(b_options, [&](pid_t, int b_pause) {
        if (b_pause != 2) return;
        b_retrying.set_value();
        EXPECT_EQ(a_let_go_seen.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      });
      // A run that never tried again must not keep A waiting.
      if (b.pauses < 2) b_retrying.set_value();
    });
    EXPECT_EQ(b_retrying_seen.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "B did not try the lock again";
  });
  if (run_b.joinable()) run_b.join();
  EXPECT_EQ(a.pauses, 2);
  EXPECT_EQ(b.pauses, 2);
  EXPECT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  ExpectEachOnceAndWhole(dir, ids, "two runs");
}

// Run A finds no ss.Bag and stands right before it creates it; run B makes
// the bag meanwhile and writes its article. A's create then finds the bag
// there: A opens it again and appends behind B's article.
TEST(HeldBags, ABagMadeByAnotherRunBetweenTheOpenAndTheCreate) {
  TempDir dir;
  const std::string first = CountedIdArticle("sci.space", "a", 800),
                    second = CountedIdArticle("sci.space", "b", 900);
  dir.Write("in/news1.bag", first);
  dir.Write("in/news2.bag", second);
  // The opens of a run of news1.bag alone end with ss.Bag's (and its create,
  // when there is none), the settle record's and the flush's opens of the
  // output directory and of the input directory after the erase.
  auto opens = [&](bool bag_there) {
    TempDir clean;
    clean.Write("in/news1.bag", first);
    if (bag_there) clean.Write("ss.Bag", second);
    RunOptions counting{{"in/news1.bag", "3"}, clean.path()};
    counting.pause_point = "posix/io/oc/open";
    counting.pause_count_file = clean / "opens";
    EXPECT_EQ(RunMorvex(counting).exit_code, 0);
    return std::atoi(clean.Read("opens").c_str());
  };
  const int without = opens(false);
  ASSERT_EQ(opens(true), without - 1) << "one open fewer without the create";
  const int create = without - 3;
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.pause_point = "posix/io/oc/open";
  options.pause_at = {create};
  RunResult other;
  RunResult r = RunMorvex(options, [&](pid_t, int) {
    ASSERT_FALSE(dir.Exists("ss.Bag")) << "not yet created";
    other = RunMorvex({{"in/news2.bag", "3"}, dir.path()});
  });
  ASSERT_EQ(r.pauses, 1);
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_TRUE(dir.Read("ss.Bag") == second + first) << dir.Read("ss.Bag").size() << " bytes";
}

// A lock held for longer than the wait ends the run with the message of a
// failed open. The run tried the lock again and again meanwhile, but never
// waits for its own input bag.
TEST(HeldBags, AnOutputBagHeldLongerThanTheWaitIsAnError) {
  TempDir dir;
  std::vector<std::string> ids, old;
  const std::string ss = SmallArticles("o", 3, &old);
  dir.Write("ss.Bag", ss);
  const std::string input = CountedIdArticle("sci.space", "x", 500);
  dir.Write("in/news1.bag", input);
  Holder batcher((dir / "ss.Bag").string());
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.pause_point = "flock";
  options.pause_count_file = dir / "locks";
  RunResult r = RunMorvex(options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("ERROR: Can't Open/Create output file: \"ss.Bag\"\n"), std::string::npos)
      << r.err;
  EXPECT_GT(std::atoi(dir.Read("locks").c_str()), 10) << "tries of the lock";
  EXPECT_EQ(dir.Read("ss.Bag"), ss);
  EXPECT_EQ(dir.Read("in/news1.bag"), input);

  // An input bag that is its own output bag is this run's lock: no wait.
  TempDir own;
  own.Write("ss.Bag", input + input);
  RunOptions self{{"C:*.BAG", "3"}, own.path()};
  self.pause_point = "flock";
  self.pause_count_file = own / "locks";
  RunResult s = RunMorvex(self);
  EXPECT_EQ(s.exit_code, 1);
  // Its own open of the bag is refused while the run's lease is on it, before
  // any try of the lock.
  EXPECT_EQ(std::atoi(own.Read("locks").c_str()), 1) << "its input bag's lock and no try";
  EXPECT_EQ(own.Read("ss.Bag"), input + input);
}

// An output bag that is one of the run's own waiting bags is this run's lock:
// it is settled at once, never waited for as another run's, also without a
// lease (bags of another user, writable by all, written long ago so that
// the quiet wait has nothing to wait for). a.Bag is split first and waits;
// b.Bag's article goes to a.Bag.
TEST(HeldBags, AnOutputBagThatIsOneOfTheRunsWaitingBagsIsNotWaitedFor) {
  for (bool nobody : {false, true}) {
    if (nobody && !AsNobody::WhyNot().empty()) {
      std::cerr << "not as nobody: " << AsNobody::WhyNot() << "\n";
      continue;
    }
    std::optional<AsNobody> as;
    if (nobody) as.emplace();
    TempDir dir;
    const std::string article = CountedIdArticle("alt.rec.music", "b1", 300);
    dir.Write("a.Bag", "");
    dir.Write("b.Bag", article);
    const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* bag : {"a.Bag", "b.Bag"}) {
      ASSERT_EQ(utimensat(AT_FDCWD, (dir / bag).c_str(), long_ago, 0), 0);
      if (nobody) chmod((dir / bag).c_str(), 0666);
    }
    if (nobody) {
      ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
      chmod(dir.path().c_str(), 0755);
      // The count of the locks is written by the run as nobody.
      dir.Write("locks", "");
      chmod((dir / "locks").c_str(), 0666);
    }
    RunOptions options{{"?.Bag", "1"}, dir.path()};
    if (nobody) options.shell = as->Shell();
    options.pause_point = "flock";
    options.pause_count_file = dir / "locks";
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunMorvex(options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_code, 0) << nobody << r.err;
    EXPECT_EQ(dir.Read("a.Bag"), article) << nobody;
    EXPECT_FALSE(dir.Exists("b.Bag")) << nobody;
    // The two input bags' locks, the new a.Bag's and their unlocks: no try
    // of a lock held.
    EXPECT_LE(std::atoi(dir.Read("locks").c_str()), 8) << nobody << ": " << seconds << " s";
    std::cerr << (nobody ? "as nobody: " : "as the owner: ") << seconds << " s\n";
  }
}

// Bags named without a directory are erased from the current one: that
// directory is flushed after their names are gone, so that a power loss
// can't bring them back for a second split.
TEST(HeldBags, TheCurrentDirectoryIsFlushedAfterTheEraseOfBareNamedBags) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  std::vector<std::string> ids;
  dir.Write("news1.bag", SmallArticles("a", 5, &ids));
  dir.Write("news2.bag", SmallArticles("b", 5, &ids));
  const std::string log = (dir / "trace").string();
  const std::string command = "cd '" + dir.path().string() + "' && setsid strace -f -y -o '" + log +
                              "' -e trace=unlink,unlinkat,fsync '" + MorvexBinary() +
                              "' 'news?.bag' 3 </dev/null >/dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 0);
  EXPECT_FALSE(dir.Exists("news1.bag") || dir.Exists("news2.bag"));
  const std::string here = std::filesystem::canonical(dir.path()).string();
  int last_unlink = -1, last_dir_sync = -1, n = 0;
  std::istringstream in(dir.Read("trace"));
  for (std::string line; std::getline(in, line); ++n) {
    // The settle record goes after the erases are on stable storage.
    if (line.find("unlink") != std::string::npos && line.find(".morvex-") != std::string::npos &&
        line.find(".morvex-settle-") == std::string::npos &&
        line.find(" = 0") != std::string::npos) {
      last_unlink = n;
    }
    if (line.find("fsync(") != std::string::npos &&
        line.find("<" + here + ">") != std::string::npos &&
        line.find(" = 0") != std::string::npos) {
      last_dir_sync = n;
    }
  }
  ASSERT_GE(last_unlink, 0) << dir.Read("trace");
  EXPECT_GT(last_dir_sync, last_unlink) << dir.Read("trace");
}

// A bag that a run of another boot left under its hidden name in the
// current directory (a power loss in the instant of its erase) is put back
// by a run whose pattern names no directory, and split.
TEST(HeldBags, AHiddenNameInTheCurrentDirectoryIsPutBackAndSplit) {
  // The current directory, and one of a single letter (a name as short as
  // the current directory's "." is long).
  for (const std::string sub : {"", "d/"}) {
    TempDir dir;
    std::vector<std::string> ids;
    const std::string bag = SmallArticles("a", 3, &ids);
    dir.Write(sub + ".news1.bag.morvex-0123456789abcdef0123456789abcdef-4026531836-4242-77-0", bag);
    if (!sub.empty()) dir.Write(".news1.bag.morvex-0123456789abcdef0123456789abcdef-1-2-3-0", "x");
    RunResult r = RunMorvex({{sub + "news?.bag", "3"}, dir.path()});
    EXPECT_EQ(r.exit_code, 0) << sub << r.err;
    EXPECT_NE(r.err.find("Processing: " + sub + "news1.bag"), std::string::npos) << r.err;
    EXPECT_FALSE(dir.Exists(sub + "news1.bag")) << sub << ": put back, split and erased";
    if (!sub.empty()) {
      EXPECT_FALSE(dir.Exists("news1.bag")) << "only the pattern's directory";
    }
    ExpectEachOnceAndWhole(dir, ids, "put back in '" + sub + "'");
  }
}

}  // namespace
