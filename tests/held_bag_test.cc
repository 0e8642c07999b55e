// Bags whose lock another program holds. An input bag that another run is
// splitting (or a writer that locks is adding to) is left to its holder, and
// the run goes on with the next one. An output bag that another run is
// writing an article to is waited for; only a lock held longer than the
// wait ends the run. Every article is counted by its Message-ID.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/counted_bags.h"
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

}  // namespace
