/*
 * Runs one split with interleaved writes to two output bags, then starts a second to check the
 * reset.
 */
#include "settle/take_back.h"

#include <gtest/gtest.h>

namespace {

TEST(TakeBack, EachOutputBagFromBeforeTheFirstArticleToAfterTheLast) {
  TakeBack t;
  EXPECT_FALSE(t.in_split());
  const FileId in{1, 100}, arm{1, 1}, ss{1, 2};
  t.Begin(in, PString("in/news1.bag"));
  EXPECT_TRUE(t.in_split());
  t.Note(arm, PString("arm"), 50, 80);
  t.Note(ss, PString("ss"), 0, 10);
  t.Note(arm, PString("arm"), 80, 95);
  t.Note(ss, PString("ss"), 12, 20);  // another program's two bytes between
  ASSERT_EQ(t.copies().size(), 2u);
  const TakeBack::Copy& a = t.copies()[0];
  EXPECT_EQ(a.name, "arm");
  EXPECT_EQ(a.start, 50);
  EXPECT_EQ(a.end, 95);
  EXPECT_TRUE(a.alone);
  const TakeBack::Copy& s = t.copies()[1];
  EXPECT_EQ(s.start, 0);
  EXPECT_EQ(s.end, 20);
  // The bag stood at 10 and the next article began at 12, so the mismatch clears the flag although
  // the end moves on to 20.
  EXPECT_FALSE(s.alone);
  t.End();
  EXPECT_FALSE(t.in_split());
  // The next split starts afresh.
  t.Begin(FileId{1, 101}, PString("in/news2.bag"));
  EXPECT_TRUE(t.copies().empty());
  // Reuses an earlier bag id: a stale index entry would point into the emptied list.
  t.Note(ss, PString("ss"), 20, 30);
  EXPECT_TRUE(t.copies()[0].alone);
  EXPECT_EQ(t.input_name(), "in/news2.bag");
}

}  // namespace
