/*
 * Checks how CommandArgument splits the tail and cuts overlong arguments. SetCommandTail keeps the
 * pointers it is given, so each test's argv array must outlive the queries made on it.
 */
#include "platform/command_tail.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandArgument, SplitsTheJoinedArgumentsByTheDosRule) {
  // Byte 1 in "d\001e" is below 33 and separates, so that one argument yields two; the empty
  // argument adds only a blank and takes no number.
  const char* argv[] = {"morvex", "a b", "\tc", "", "d\001e", "\xe9t\xe9", nullptr};
  SetCommandTail(6, argv);
  EXPECT_EQ(CommandArgument(1), "a");
  EXPECT_EQ(CommandArgument(2), "b");
  EXPECT_EQ(CommandArgument(3), "c");
  EXPECT_EQ(CommandArgument(4), "d");
  EXPECT_EQ(CommandArgument(5), "e");
  EXPECT_EQ(CommandArgument(6), "\xe9t\xe9") << "bytes above 127 are ordinary";
  EXPECT_EQ(CommandArgument(7), "");
  EXPECT_EQ(CommandArgument(0), "");
  EXPECT_EQ(CommandArgument(2), "b") << "the same N gives the same text";
}

TEST(CommandArgument, NoArgumentsAndOverlongArguments) {
  const char* none[] = {"morvex", nullptr};
  SetCommandTail(1, none);
  EXPECT_EQ(CommandArgument(1), "");

  std::string longer(300, 'p');
  const char* argv[] = {"morvex", longer.c_str(), "2", nullptr};
  SetCommandTail(3, argv);
  bool whole = true;
  EXPECT_EQ(CommandArgument(1, &whole).size(), 255u);
  EXPECT_FALSE(whole);
  EXPECT_EQ(CommandArgument(2, &whole), "2");
  EXPECT_TRUE(whole);
}

}  // namespace
