// The edges of a plain bag's split and of an output bag's end: an article
// still being written at the bag's end, long or short, behind other
// articles; an output bag whose last article's count runs past its end; an
// output bag that holds one large article. Each is told by the bytes of the
// output bags, the input bags left and the lines of the run.
#include <fcntl.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/counted_bags.h"
#include "tests/support/bag_writer.h"
#include "tests/support/id_articles.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::size_t kPage = 4096;

// The dots of the row that follows `line` in the run's window text.
std::size_t DotsAfter(const std::string& err, const std::string& line) {
  std::size_t at = err.find(line);
  if (at == std::string::npos) return 0;
  at += line.size();
  std::size_t end = err.find_first_not_of('.', at);
  return (end == std::string::npos ? err.size() : end) - at;
}

// The last article of the bag is half written when the run reaches it; a
// writer appends its rest. The run takes the article back (its chunks too,
// when it is longer than the buffer), waits for the writer and reads it again
// from its own start: the articles before it are split once, the long one
// whole and once, and the row shows one dot per article.
TEST(PinnedSplit, AnArticleStillBeingWrittenAtTheEndIsReadAgainFromItsOwnStart) {
  const struct {
    int before;         // articles in front of it
    std::size_t size;   // its size
    std::size_t first;  // the bytes of it that are there when the run reads it
  } cases[] = {
      {20, 100000, 70000},  // three chunks out before its end is found not sure
      {0, 100000, 70000},   // the bag's only article
      {20, 2000, 1000},     // within the buffer
  };
  for (const auto& c : cases) {
    const std::string context =
        std::to_string(c.before) + " before, " + std::to_string(c.size) + " bytes";
    TempDir dir;
    IdTexts once;
    std::string torn = IdArticle("torn", "sci.space", c.size);
    once["torn"] = torn;
    dir.Write("in/news1.bag", IdBag("a", c.before, &once) + torn.substr(0, c.first));
    RunOptions options{{"in/news1.bag", "3"}, dir.path()};
    options.pause_at = {c.before + 1};  // the first read of the half article
    Writer writer;
    RunResult r = RunMorvex(options, [&](pid_t, int) {
      writer.Start(dir / "in/news1.bag", O_APPEND, {torn.substr(c.first)});
      EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag")) << context;
    });
    EXPECT_EQ(writer.Join(), 1) << context;
    EXPECT_EQ(r.exit_code, 0) << context << r.err;
    EXPECT_EQ(r.pauses, 1) << context;
    EXPECT_EQ(r.err.find("Rewritten meanwhile"), std::string::npos) << context << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << context << r.err;
    EXPECT_EQ(dir.ListFiles("in"), "") << context;
    EXPECT_EQ(CheckIds(dir.path(), once), "") << context;
    EXPECT_EQ(DotsAfter(r.err, "Processing: in/news1.bag\n"),
              static_cast<std::size_t>(c.before + 1))
        << context << ": one dot per article, also for the one read again: " << r.err;
  }
}

// An existing output bag whose last article's count claims more bytes than
// the bag holds (a count wrong from the start), on sizes that are no
// multiple of a 4096-byte page: no broken-off write ends there, so the
// article is kept whole and the new one follows it.
TEST(PinnedSplit, ALastArticleOverItsCountIsKeptOffThePageBoundary) {
  for (std::size_t halves : {1, 2, 3, 5, 6, 7, 9, 12, 15}) {
    const std::size_t size = halves * 512;
    const std::string context = std::to_string(size) + " bytes";
    TempDir dir;
    std::vector<std::string> ids;
    std::string old;
    std::string last;
    if (size > 1000) {
      old = CountedIdArticle("sci.space", "first", size - 500);
      ids.push_back("first");
    }
    last = CountedIdArticle("sci.space", "miscounted", size - old.size());
    // The same bytes under a count 100 too large.
    std::size_t eol = last.find('\n');
    std::size_t count = std::stoul(last.substr(9, eol - 9));
    std::string wrong = "#! rnews " + std::to_string(count + 100);
    ASSERT_EQ(wrong.size(), eol) << context << ": the same line length";
    last.replace(0, eol, wrong);
    old += last;
    ASSERT_EQ(old.size(), size) << context;
    ASSERT_NE(size % kPage, 0u) << context;
    dir.Write("ss.Bag", old);
    const std::string input = CountedIdArticle("sci.space", "new", 700);
    dir.Write("in/news1.bag", input);
    RunResult r = RunMorvex({{"in/news1.bag", "3"}, dir.path()});
    EXPECT_EQ(r.exit_code, 0) << context << r.err;
    EXPECT_TRUE(dir.Read("ss.Bag") == old + input) << context << ": the old article is kept whole";
    EXPECT_EQ(dir.ListFiles("in"), "") << context;
  }
}

// An existing output bag that holds one large article, a byte longer than
// a buffer or than twice that: the new article follows the old one.
TEST(PinnedSplit, AnOutputBagOfOneLargeArticleIsAppendedTo) {
  for (std::size_t size : {32768 + 1, 65536 + 1}) {
    const std::string context = std::to_string(size) + " bytes";
    TempDir dir;
    const std::string old = CountedIdArticle("sci.space", "big", size);
    ASSERT_EQ(old.size(), size);
    dir.Write("ss.Bag", old);
    const std::string input = CountedIdArticle("sci.space", "new", 700);
    dir.Write("in/news1.bag", input);
    RunResult r = RunMorvex({{"in/news1.bag", "3"}, dir.path()});
    EXPECT_EQ(r.exit_code, 0) << context << r.err;
    EXPECT_TRUE(dir.Read("ss.Bag") == old + input) << context;
    EXPECT_EQ(dir.ListFiles("in"), "") << context;
  }
}

}  // namespace
