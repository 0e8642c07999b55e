/*
 * Checks the value and error position ParseNumber gives, then the name length that
 * NameLengthFromArgument makes of the same kinds of text.
 */
#include "platform/parse_number.h"

#include <gtest/gtest.h>

#include "driver/driver.h"

namespace {

struct NumberCase {
  const char* text;
  std::int32_t value;
  std::uint16_t code;
};

// A failed row has value 0, and its code counts the sign and '$' too: in "-$" the missing digit
// would be the third character, hence 3.
TEST(ParseNumber, Table) {
  const NumberCase cases[] = {
      {"0", 0, 0},
      {"5", 5, 0},
      {"+7", 7, 0},
      {"-3", -3, 0},
      {"2147483647", 2147483647, 0},
      {"-2147483647", -2147483647, 0},
      {"$6", 6, 0},
      {"$ff", 255, 0},
      {"$7FFFFFFF", 2147483647, 0},
      {"$FFFFFFFF", -1, 0},
      {"-$A", -10, 0},
      {"$80000000", INT32_MIN, 0},
      {"000012", 12, 0},
      {"", 0, 1},
      {"3x", 0, 2},
      {"x3", 0, 1},
      {"+", 0, 2},
      {"$", 0, 2},
      {"-$", 0, 3},
      {"$G", 0, 2},
      {"++5", 0, 2},
      {" 5", 0, 1},
      {"5 ", 0, 2},
      {"0x10", 0, 2},
      {"1e3", 0, 2},
  };
  for (const auto& c : cases) {
    ParsedNumber n = ParseNumber(PString(c.text));
    EXPECT_EQ(n.value, c.value) << c.text;
    EXPECT_EQ(n.code, c.code) << c.text;
  }
  // Beyond the range: not a number, whatever position is named.
  for (const char* text : {"2147483648", "-2147483648", "99999999999", "$100000000"}) {
    // "-2147483648" fails although it fits in 32 bits, because the magnitude is tested before the
    // sign is applied; "$80000000" gives that value.
    ParsedNumber n = ParseNumber(PString(text));
    EXPECT_EQ(n.value, 0) << text;
    EXPECT_NE(n.code, 0) << text;
  }
}

TEST(NameLengthFromArgument, HeldToOneToEight) {
  // Text that is no number gives 1, "2147483648" included, while "40000" is a number and is held
  // to 8.
  const std::pair<const char*, int> cases[] = {
      {"", 1},      {"0", 1},  {"-3", 1}, {"5", 5},          {"+7", 7}, {"9", 8},
      {"40000", 8}, {"3x", 1}, {"$6", 6}, {"2147483648", 1}, {"8", 8},  {"1", 1}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(NameLengthFromArgument(PString(text)), expected) << text;
  }
}

}  // namespace
