// The run's look at its input directory and at an output bag that another
// program holds: a listing that fails part-way never passes for a whole one
// (a bag it missed would be reported as nothing to do), and an output bag
// held for good ends the run after the wait of a few seconds, not tens.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/counted_bags.h"
#include "tests/support/fail_env.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

// Each read of a directory entry in the run fails in turn (EIO). A failure
// in a listing of the input directory ends the run with "Can't Find/Open"
// and the bag as it was; a run that ends with 0 has split the bag. Never
// does a failed listing leave the bag unsplit under exit code 0.
TEST(PinnedSearch, AListingThatFailsAtAnyEntryNeverPassesForAWholeOne) {
  std::vector<std::string> ids;
  const std::string bag = SmallArticles("a", 3, &ids);
  auto lay = [&](const TempDir& dir) {
    dir.Write("in/news1.bag", bag);
    dir.Write("in/other.txt", "not a bag\n");
  };
  TempDir clean;
  lay(clean);
  RunOptions counting{{"in/news*.bag", "3"}, clean.path()};
  counting.pause_point = "posix/io/dir/readdir";
  counting.pause_count_file = clean / "calls";
  ASSERT_EQ(RunMorvex(counting).exit_code, 0);
  const int calls = std::atoi(clean.Read("calls").c_str());
  ASSERT_GE(calls, 8) << "two listings of four entries at least";
  int fatal = 0;
  for (int nth = 1; nth <= calls; ++nth) {
    const std::string context = "read " + std::to_string(nth) + " of " + std::to_string(calls);
    TempDir dir;
    lay(dir);
    RunResult r =
        RunMorvex({{"in/news*.bag", "3"}, dir.path(), FailEnv("posix/io/dir/readdir", nth, EIO)});
    if (r.exit_code == 0) {
      EXPECT_EQ(dir.ListFiles("in"), "other.txt") << context << ": exit 0 and the bag unsplit";
      ExpectEachOnceAndWhole(dir, ids, context);
    } else {
      ++fatal;
      EXPECT_EQ(r.exit_code, 1) << context;
      EXPECT_NE(r.err.find("ERROR: Can't Find/Open in/news*.bag\n"), std::string::npos)
          << context << r.err;
      EXPECT_EQ(dir.Read("in/news1.bag"), bag) << context;
      EXPECT_EQ(dir.ListFiles(""), "") << context << ": no output bag";
    }
  }
  EXPECT_GE(fatal, 2) << "a failure in each of the two listings ends the run";
}

// Another program holds the lock of an output bag and never lets go: the run
// waits for it a few seconds, then ends with the open-failure message, the
// output bag and the input bag as they were. The bound checked is ten times
// loose against the wait, and far below a wait of half a minute.
TEST(PinnedSearch, AnOutputBagHeldForGoodEndsTheRunWithinSeconds) {
  TempDir dir;
  std::vector<std::string> ids;
  const std::string ss = SmallArticles("o", 3, &ids);
  dir.Write("ss.Bag", ss);
  const std::string input = CountedIdArticle("sci.space", "x", 500);
  dir.Write("in/news1.bag", input);
  // The lock of another program that never lets go.
  struct Holder {
    int fd;
    ~Holder() {
      if (fd >= 0) close(fd);
    }
  } holder{open((dir / "ss.Bag").c_str(), O_RDWR | O_CLOEXEC)};
  ASSERT_GE(holder.fd, 0);
  ASSERT_EQ(flock(holder.fd, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  RunResult r = RunMorvex({{"in/news1.bag", "3"}, dir.path()});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("ERROR: Can't Open/Create output file: \"ss.Bag\"\n"), std::string::npos)
      << r.err;
  EXPECT_LT(took, std::chrono::seconds(20)) << "the run waits for a held output bag only seconds";
  EXPECT_EQ(dir.Read("ss.Bag"), ss);
  EXPECT_EQ(dir.Read("in/news1.bag"), input);
}

}  // namespace
