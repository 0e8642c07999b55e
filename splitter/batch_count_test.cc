#include "splitter/batch_count.h"

#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "splitter/split_state.h"

namespace {

TEST(CountedArticleLength, OnlyTheExactFormOfTheLineIsRead) {
  const struct {
    std::string_view text;
    FileOffset length;
  } cases[] = {
      {"#! rnews 1234\nNewsgroups: a.b\n", 14 + 1234},
      {"#! rnews 0\n", 11},
      {"#! rnews 007\n", 13 + 7},
      {"#! rnews 5000000000\n", 20 + 5000000000},  // past 4 GiB, not wrapped
      {"#! rnews 999999999999999999\n", 28 + 999999999999999999},
      {"#! rnews 1000000000000000000\n", -1},  // a 19th digit
      {"#! rnews\n", -1},
      {"#! rnews \n", -1},
      {"#! rnews  12\n", -1},
      {"#! rnews\t12\n", -1},
      {"#! rnews 12 \n", -1},
      {"#! rnews 12\r\n", -1},
      {"#! rnews 12\r", -1},
      {"#! rnews +12\n", -1},
      {"#! rnews 1x\n", -1},
      {"#! rnews 12", -1},  // the line goes on past the valid bytes
      {"#! rnews", -1},
      {"", -1},
      {" #! rnews 12\n", -1},
      {"#! Rnews 12\n", -1},
      {"#!rnews 12\n", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountedArticleLength(c.text), c.length) << c.text;
  }
}

TEST(TakeArticleCount, EndIsAnOffsetFromTheArticlesStartPastFourGiB) {
  const std::string_view line = "#! rnews 999999999999999999\nrest";
  std::memcpy(BagBuffer, line.data(), line.size());
  BufferLength = static_cast<std::uint16_t>(line.size());
  const FileOffset far = (FileOffset{5} << 30) + 3;
  Consumed = far;
  TakeArticleCount();
  EXPECT_EQ(CountedEnd, far + 28 + 999999999999999999);
  EXPECT_FALSE(CountConfirmed);
  // An end beyond every offset is no end: the article can't reach it.
  Consumed = std::numeric_limits<FileOffset>::max() - 100;
  TakeArticleCount();
  EXPECT_EQ(CountedEnd, -1);
  // The next article's line replaces the count.
  BufferLength = 9;  // "#! rnews " only
  Consumed = 0;
  CountConfirmed = true;
  TakeArticleCount();
  EXPECT_EQ(CountedEnd, -1);
  EXPECT_FALSE(CountConfirmed);
}

}  // namespace
