#include "settle/settle_bounds.h"

#include <gtest/gtest.h>

namespace {

TEST(BoundsForHandles, AQuarterForWaitingBagsAndHalfForOutputBags) {
  const struct {
    long handles;
    int bags;
    int output_bags;
  } cases[] = {
      {-1, 1024, 2048},                                              // the system does not tell
      {8192, 1024, 2048},                                            // the counts cap them
      {4128, 1024, 2048},                                            // 4096 spare: exactly the caps
      {4127, 1023, 2047}, {1000, 242, 484}, {44, 3, 6}, {40, 2, 4},  // no fewer than 8 spare
      {8, 2, 4},          {0, 2, 4},
  };
  for (const auto& c : cases) {
    SettleBounds b = BoundsForHandles(c.handles);
    EXPECT_EQ(b.most_bags, c.bags) << c.handles;
    EXPECT_EQ(b.most_output_bags, c.output_bags) << c.handles;
  }
}

TEST(BoundsForHandles, BytesAndTimeDoNotDependOnHandles) {
  for (long handles : {-1L, 40L, 8192L}) {
    SettleBounds b = BoundsForHandles(handles);
    EXPECT_EQ(b.most_bytes, FileOffset{1} << 30);
    EXPECT_EQ(b.most_seconds, 5.0);
    EXPECT_EQ(b.writer_wait_seconds, 10.0);
    EXPECT_EQ(b.settle_seconds, 5.0);
  }
}

}  // namespace
