/*
 * Runs the handle functions against the real limits and descriptors of the test process, so the
 * counts are compared with the number found at the start.
 */
#include "platform/handle_count.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The test's own limit is changed and put back.
class HandleCountTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0); }
  void TearDown() override { setrlimit(RLIMIT_NOFILE, &saved_); }
  // Changes the soft limit only. The hard one is read and written back as it is, because an
  // unprivileged process that lowers it can't raise it again.
  static void SetSoft(rlim_t soft) {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = soft;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  static rlim_t Soft() {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
  }
  struct rlimit saved_ = {};
};

TEST_F(HandleCountTest, RaisesTheSoftLimitUpToTheHardOneAndNeverLowersIt) {
  if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < 200) GTEST_SKIP() << "hard limit";
  SetSoft(100);
  EXPECT_EQ(SetHandleCount(150), 150);
  EXPECT_EQ(Soft(), 150u);
  EXPECT_EQ(SetHandleCount(120), 150) << "never lowered";
  EXPECT_EQ(Soft(), 150u);
  if (saved_.rlim_max != RLIM_INFINITY) {
    const long hard = static_cast<long>(saved_.rlim_max);
    EXPECT_EQ(SetHandleCount(hard + 1000), hard) << "the hard limit caps it";
    EXPECT_EQ(Soft(), saved_.rlim_max);
  }
}

TEST(HandlesInUse, CountsTheOpenDescriptorsBelowTheCount) {
  long before = HandlesInUse(1 << 20);
  ASSERT_GE(before, 3) << "the standard streams at least";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(HandlesInUse(1 << 20), before + 2);
  // Asks for the lowest free descriptor from 900 up, so `high` adds one to the wide count and none
  // to the count below 900.
  const int high = fcntl(fds[0], F_DUPFD_CLOEXEC, 900);
  EXPECT_EQ(HandlesInUse(1 << 20), before + 3);
  EXPECT_EQ(HandlesInUse(900), before + 2) << "one above the count takes no place below it";
  // The bound is exclusive, so 1 admits descriptor 0 alone.
  EXPECT_EQ(HandlesInUse(1), 1) << "only descriptor 0";
  close(high);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(HandlesInUse(1 << 20), before);
}

}  // namespace
