#include "settle/settle_bounds.h"

#include <gtest/gtest.h>

namespace {

TEST(BoundsForHandles, AQuarterForWaitingBagsAndHalfForOutputBags) {
  const struct {
    long handles;
    long in_use;
    int bags;
    int output_bags;
  } cases[] = {
      {-1, 3, 1024, 2048},     // the system does not tell
      {8192, 3, 1024, 2048},   // the counts cap them
      {4129, 29, 1024, 2048},  // 4096 spare: exactly the caps
      {4128, 29, 1023, 2047},
      {1001, 29, 242, 484},
      {1001, -1, 242, 484},  // in use unknown: 29 taken
      {1001, 5, 248, 496},
      {45, 29, 3, 6},
      {24, 3, 4, 8},
      {13, 3, 1, 3},  // 6 spare
      {11, 3, 1, 2},  // 4 spare
      {18, 3, 2, 5},  // 11 spare
      {15, 3, 2, 4},  // 8 spare
      // Fewer than eight to spare: a flush per bag.
      {14, 3, 1, 3},
      {10, 3, 1, 1},
      {9, 3, 1, 1},
      {9, 4, 1, 1},
      {9, 5, 1, 1},
      {0, 3, 1, 1},
  };
  for (const auto& c : cases) {
    SettleBounds b = BoundsForHandles(c.handles, c.in_use);
    EXPECT_EQ(b.most_bags, c.bags) << c.handles << " " << c.in_use;
    EXPECT_EQ(b.most_output_bags, c.output_bags) << c.handles << " " << c.in_use;
  }
}

TEST(BoundsForHandles, BytesAndTimeDoNotDependOnHandles) {
  for (long handles : {-1L, 8L, 40L, 8192L}) {
    SettleBounds b = BoundsForHandles(handles, 3);
    EXPECT_EQ(b.most_bytes, FileOffset{1} << 30);
    EXPECT_EQ(b.most_seconds, 5.0);
    EXPECT_EQ(b.writer_wait_seconds, 10.0);
    EXPECT_EQ(b.settle_seconds, 5.0);
  }
}

}  // namespace
