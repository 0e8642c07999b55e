// The end of a bag as its last read finds it is not taken for its end for
// good: a writer that appends once that read has reached the end (the run
// reads no more to learn it) has its article split in the same run, with a
// lease on the bag and without one.
#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/as_nobody.h"
#include "tests/support/bag_writer.h"
#include "tests/support/id_articles.h"
#include "tests/support/id_count.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(BagEnd, AnArticleAppendedAfterTheReadThatReachedTheEndIsSplit) {
  for (bool leased : {true, false}) {
    SCOPED_TRACE(leased ? "with a lease" : "without a lease");
    std::string why = AsNobody::WhyNot();
    if (!leased && !why.empty()) {
      std::printf("without a lease: skipped, %s\n", why.c_str());
      continue;
    }
    TempDir dir;
    IdTexts once;
    // The last article's group is its own: its output bag is opened once,
    // after the short read that took in the rest of the bag.
    std::string last = IdArticle("last", "talk.origins", 900);
    once["last"] = last;
    dir.Write("in/news1.bag", IdBag("a", 60, &once) + last);
    std::string added = IdArticle("added", "sci.space", 700);
    once["added"] = added;
    std::optional<AsNobody> nobody;
    RunOptions options{{"in/news1.bag", "3"}, dir.path()};
    if (!leased) {
      nobody.emplace();
      ASSERT_NO_FATAL_FAILURE(BagsOfAnotherUser(dir, {"in/news1.bag"}));
      options.shell = nobody->Shell();
    }
    options.pause_point = "open";
    options.env = {"MORVEX_PAUSE_PATH=to.Bag"};
    options.pause_at = {1};
    Writer writer;
    RunResult r = RunMorvex(options, [&](pid_t, int) {
      if (leased) {
        writer.Start(dir / "in/news1.bag", O_APPEND, {added});
        EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag"));
      } else {
        std::ofstream(dir / "in/news1.bag", std::ios::app) << added;
      }
    });
    if (leased) {
      EXPECT_EQ(writer.Join(), 1);
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.pauses, 1);
    EXPECT_EQ(dir.ListFiles("in"), "");
    EXPECT_EQ(CheckIds(dir.path(), once), "");
  }
}

}  // namespace
