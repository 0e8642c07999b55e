/*
 * Runs OutputFlush against a settle system in memory that logs the calls made on it, so that the
 * order of calls can be checked as well as the results. Bags are kept first, then flushed, and the
 * log, the name of the failed bag or a further Keep shows what state the table is in. The table
 * visits its bags in the order of their slots, so the tests don't count on the order in which they
 * were kept.
 */
#include "settle/output_flush.h"

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "settle/fake_settle_system.h"

namespace {

class OutputFlushTest : public testing::Test {
 protected:
  // An output bag that took an article; gives its handle.
  FileHandle Wrote(const std::string& base) {
    FileHandle out = system_.AddOutput(base + ".Bag");
    FileId id;
    system_.NameId(PString(base + ".Bag"), &id);
    // Keep must answer kNow here, so this helper fits only a bag not yet kept, while the table has
    // room.
    EXPECT_EQ(table_->Keep(out, id, PString(base)), OutputFlush::Kept::kNow) << base;
    return out;
  }
  FakeSettleSystem system_;
  // The table holds a reference to system_, which must stay declared first: it is then built
  // before the table and destroyed after it.
  std::unique_ptr<OutputFlush> table_ = std::make_unique<OutputFlush>(system_);
};

TEST_F(OutputFlushTest, EachBagOnceStartedThenFlushedThenTheDirectoryThenClosed) {
  FileHandle a = Wrote("arm");
  FileHandle c = Wrote("clc");
  FileId id_a;
  system_.NameId(PString("arm.Bag"), &id_a);
  // A second article to a kept bag: the caller closes its second handle.
  FileHandle second = system_.AddOutput("second");
  // The id decides, not the handle: `second` is open on another file, but id_a is already in the
  // table, so Keep returns before it unlocks anything.
  EXPECT_EQ(table_->Keep(second, id_a, PString("arm")), OutputFlush::Kept::kAlready);
  EXPECT_EQ(system_.Log(), "unlock " + std::to_string(a) + "; unlock " + std::to_string(c) + "; ");
  system_.log.clear();
  PString failed;
  ASSERT_TRUE(table_->Flush(&failed));
  ASSERT_EQ(system_.log.size(), 7u) << system_.Log();
  // Only the prefixes are compared, as which of the two bags comes first depends on their slots.
  for (int i : {0, 1}) EXPECT_EQ(system_.log[i].rfind("start ", 0), 0u) << system_.Log();
  for (int i : {2, 3}) EXPECT_EQ(system_.log[i].rfind("flush ", 0), 0u) << system_.Log();
  EXPECT_EQ(system_.log[4].rfind("dir . ", 0), 0u) << "the current directory, after the bags";
  for (int i : {5, 6}) EXPECT_EQ(system_.log[i].rfind("close ", 0), 0u) << system_.Log();
  EXPECT_EQ(system_.opened(a).closes, 1);
  EXPECT_EQ(system_.opened(c).closes, 1);
  EXPECT_EQ(table_->kept(), 0);
  // Flushed bags are forgotten: the next article keeps its bag again.
  system_.log.clear();
  EXPECT_TRUE(table_->Flush(&failed));
  EXPECT_EQ(system_.Log(), "") << "nothing to flush, not even the directory";
  EXPECT_EQ(table_->Keep(second, id_a, PString("arm")), OutputFlush::Kept::kNow);
}

TEST_F(OutputFlushTest, AFailedFlushNamesItsBagAndClosesNothing) {
  FileHandle bags[] = {Wrote("arm"), Wrote("clc"), Wrote("ss")};
  // Each round flushes the same three bags again, since a failed Flush leaves them in the table.
  for (int failing = 0; failing < 3; ++failing) {
    system_.failing_flushes = {bags[failing]};
    PString failed;
    EXPECT_FALSE(table_->Flush(&failed));
    const char* names[] = {"arm", "clc", "ss"};
    EXPECT_EQ(failed, names[failing]);
    EXPECT_TRUE(table_->failed());
    EXPECT_EQ(system_.Find("close "), -1) << "the bags stay open";
    EXPECT_EQ(system_.Find("dir "), -1);
  }
}

TEST_F(OutputFlushTest, AFailedDirectoryFlushNamesTheLastBagFlushed) {
  std::map<std::string, std::string> base;
  for (const char* name : {"arm", "clc", "ss"}) base[std::to_string(Wrote(name))] = name;
  system_.failing_directory = true;
  PString failed;
  EXPECT_FALSE(table_->Flush(&failed));
  int dir = system_.Find("dir . ");
  ASSERT_GE(dir, 1);
  // "dir . " is six characters, so what remains is the handle's number.
  const std::string witness = system_.log[dir].substr(6);
  EXPECT_EQ(system_.log[dir - 1], "flush " + witness) << "the witness is the last bag flushed";
  EXPECT_EQ(failed, base[witness]);
  EXPECT_TRUE(table_->failed());
}

TEST_F(OutputFlushTest, AFullTableKeepsNothingMore) {
  table_->SetLimit(2);
  Wrote("a");
  Wrote("b");
  FileHandle c = system_.AddOutput("c.Bag");
  FileId id;
  system_.NameId(PString("c.Bag"), &id);
  EXPECT_EQ(table_->Keep(c, id, PString("c")), OutputFlush::Kept::kFull);
  // Keep unlocks only after it has filled a slot, so a refused bag is still locked and still the
  // caller's.
  EXPECT_EQ(system_.Count("unlock " + std::to_string(c)), 0);
  PString failed;
  ASSERT_TRUE(table_->Flush(&failed));
  EXPECT_EQ(table_->Keep(c, id, PString("c")), OutputFlush::Kept::kNow);
  // The limit is held to 1 .. kMostBags.
  table_->SetLimit(0);
  FileHandle d = system_.AddOutput("d.Bag");
  system_.NameId(PString("d.Bag"), &id);
  // SetLimit made 0 into 1, and the bag c kept above already fills that.
  EXPECT_EQ(table_->Keep(d, id, PString("d")), OutputFlush::Kept::kFull);
}

TEST_F(OutputFlushTest, AsManyBagsAsTheMostAndNoMore) {
  // 2053 is cut to 2048, the most the table takes without `beyond_limit`.
  table_->SetLimit(OutputFlush::kMostBags + 5);
  for (int i = 0; i < OutputFlush::kMostBags; ++i) {
    FileHandle out = system_.AddOutput("o" + std::to_string(i));
    FileId id;
    system_.NameId(PString("o" + std::to_string(i)), &id);
    ASSERT_EQ(table_->Keep(out, id, PString("o")), OutputFlush::Kept::kNow) << i;
  }
  FileHandle out = system_.AddOutput("last");
  FileId id;
  system_.NameId(PString("last"), &id);
  EXPECT_EQ(table_->Keep(out, id, PString("o")), OutputFlush::Kept::kFull);
}

// A failed flush names the bag by its whole base name, also one of the
// longest (eight letters) beside one a letter shorter.
TEST_F(OutputFlushTest, AFailedFlushNamesTheBagWhole) {
  for (const std::string& failing : {std::string("abcdefgh"), std::string("abcdefg")}) {
    FakeSettleSystem system;
    OutputFlush table(system);
    std::map<std::string, FileHandle> handles;
    for (const std::string base : {"abcdefgh", "abcdefg"}) {
      FileHandle out = system.AddOutput(base + ".Bag");
      FileId id;
      system.NameId(PString(base + ".Bag"), &id);
      ASSERT_EQ(table.Keep(out, id, PString(base)), OutputFlush::Kept::kNow);
      handles[base] = out;
    }
    system.failing_flushes = {handles[failing]};
    PString failed;
    EXPECT_FALSE(table.Flush(&failed));
    // Eight letters fill the slot's name with no room for a terminator, so the length has to come
    // from the slot's `len`.
    EXPECT_EQ(std::string(failed.view()), failing);
  }
}

}  // namespace
