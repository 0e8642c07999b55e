#include "filehandle/writer_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/support/temp_dir.h"

namespace {

// Facts whose data changed `age` seconds ago by the program's wall clock.
FileFacts ChangedAgo(double age) {
  FileFacts facts;
  double at = WallSeconds() - age;
  facts.mtime.sec = static_cast<std::int64_t>(std::floor(at));
  facts.mtime.nsec = static_cast<std::uint32_t>((at - std::floor(at)) * 1e9);
  return facts;
}

// The quiet time is two seconds: the clock is set ahead so that the ages
// are exact, whatever time the test takes.
TEST(WriterRules, AFileIsQuietTwoSecondsAfterItsLastChange) {
  const struct {
    double age;
    bool quiet;
  } cases[] = {{0, false}, {1.9, false}, {2.1, true}, {60, true}, {-30, false}};
  for (const auto& c : cases) {
    FileFacts facts = ChangedAgo(0);
    SetClockAheadForTesting(c.age);
    EXPECT_EQ(FileQuiet(facts), c.quiet) << c.age;
    SetClockAheadForTesting(0);
  }
}

class AwaitQuietTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("in.bag", "abc");
    path_ = (dir_ / "in.bag").string();
    handle_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(handle_, 0);
  }
  void TearDown() override {
    SetClockAheadForTesting(0);
    close(handle_);
  }
  // Sets the file's data change `age` seconds back, and gives its facts.
  FileFacts SetChangedAgo(double age) {
    FileFacts want = ChangedAgo(age);
    struct timespec times[2] = {{static_cast<time_t>(want.mtime.sec), want.mtime.nsec},
                                {static_cast<time_t>(want.mtime.sec), want.mtime.nsec}};
    EXPECT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    FileIdentity id;
    FileFacts facts;
    EXPECT_TRUE(FileIdentityOf(handle_, &id, &facts));
    return facts;
  }

  TempDir dir_;
  std::string path_;
  int handle_ = -1;
};

// A quiet file is not waited for.
TEST_F(AwaitQuietTest, AQuietFileIsTakenAtOnce) {
  FileFacts facts = SetChangedAgo(60);
  SetClockAheadForTesting(0, 1.0);  // any wait would show
  double start = MonotonicSeconds();
  bool moved = false;
  EXPECT_TRUE(AwaitFileQuiet(handle_, &facts, kMostWriterWaitMs, &moved));
  EXPECT_LT(MonotonicSeconds() - start, 5.0);
  EXPECT_FALSE(moved);
}

// A file that changes (or whose change lies ahead of the clock) for the
// whole bound is waited for that long, the writer bound of 10 s, and is not
// quiet then; its new facts are noted.
TEST_F(AwaitQuietTest, AFileThatNeverGetsQuietIsWaitedForTheWriterBound) {
  FileFacts facts = ChangedAgo(60);
  SetChangedAgo(-600);
  // Each read of the clock moves it 100 ms: the bound runs out in some
  // hundred reads, in no time.
  SetClockAheadForTesting(0, 0.1);
  double start = MonotonicSeconds();
  bool moved = false;
  EXPECT_FALSE(AwaitFileQuiet(handle_, &facts, kMostWriterWaitMs, &moved));
  double waited = MonotonicSeconds() - start;
  EXPECT_GE(waited, 10.0);
  EXPECT_LT(waited, 11.0);
  EXPECT_TRUE(moved);
  EXPECT_FALSE(FileQuiet(facts));
}

}  // namespace
