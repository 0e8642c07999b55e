// The edges of a plain bag's split and of the look at an output bag's end:
// an article still being written at the bag's end, long or short, behind
// other articles; an output bag whose last article's count runs past its end
// on a size that a broken-off write does not leave; an output bag that a
// kill left ending inside a marker. Each is told by the bytes of the output
// bags, the input bags left and the lines of the run.
#include <fcntl.h>
#include <signal.h>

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

// A kill left an output bag ending inside the marker of an article that was
// being appended, 1 to 8 bytes of "#! rnews" or inside its count, on a page
// of the file: the rerun cuts those bytes off before it appends, and the bag
// reads whole by its counts.
TEST(PinnedSplit, AnOutputBagEndingInsideAMarkerIsCutBackToItsLastArticle) {
  const std::string next = CountedIdArticle("sci.space", "next", 3000);
  const std::size_t line = next.find('\n');
  std::vector<std::size_t> kept_bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, line - 1, line};
  for (std::size_t kept : kept_bytes) {
    const std::string context = std::to_string(kept) + " bytes of the marker line";
    TempDir dir;
    std::vector<std::string> ids;
    std::string ss;
    for (int i = 0; i < 6; ++i) {
      std::string id = "a" + std::to_string(i);
      ss += CountedIdArticle("sci.space", id, 300 + 41 * i);
      ids.push_back(id);
    }
    std::size_t pad = kPage - (ss.size() + kept) % kPage;
    ss += CountedIdArticle("sci.space", "pad", pad < 400 ? pad + kPage : pad);
    ids.push_back("pad");
    ASSERT_EQ((ss.size() + kept) % kPage, 0u) << context;
    dir.Write("ss.Bag", ss + next.substr(0, kept));
    ids.push_back("next");
    std::string input = next + SmallArticles("b", 4, &ids);
    dir.Write("in/news2.bag", input);
    RunResult r = RunMorvex({{"in/news2.bag", "3"}, dir.path()});
    EXPECT_EQ(r.exit_code, 0) << context << r.err;
    std::string now = dir.Read("ss.Bag");
    EXPECT_TRUE(now.substr(0, ss.size() + next.size()) == ss + next)
        << context << ": the cut marker is gone, the article follows the last whole one";
    ExpectEachOnceAndWhole(dir, ids, context);
  }
}

// An output bag ending, on a page of the file, in a marker line without its
// line feed: with up to 18 digits it may be the count line of an article
// being appended, and is cut off; with 19 it is no count line of any writer,
// and is kept as it stands.
TEST(PinnedSplit, AMarkerLineAtTheEndIsCutOnlyWhileItCanBeACountLine) {
  for (std::size_t digits : {1, 17, 18, 19, 25}) {
    const std::string context = std::to_string(digits) + " digits";
    TempDir dir;
    std::string tail = "#! rnews " + std::string(digits, '7');
    std::string ss;
    for (int i = 0; i < 4; ++i) ss += CountedIdArticle("sci.space", "a" + std::to_string(i), 700);
    std::size_t pad = kPage - (ss.size() + tail.size()) % kPage;
    ss += CountedIdArticle("sci.space", "pad", pad < 400 ? pad + kPage : pad);
    ASSERT_EQ((ss.size() + tail.size()) % kPage, 0u) << context;
    dir.Write("ss.Bag", ss + tail);
    const std::string input = CountedIdArticle("sci.space", "new", 700);
    dir.Write("in/news1.bag", input);
    RunResult r = RunMorvex({{"in/news1.bag", "3"}, dir.path()});
    EXPECT_EQ(r.exit_code, 0) << context << r.err;
    const std::string kept = digits <= 18 ? ss : ss + tail;
    EXPECT_TRUE(dir.Read("ss.Bag") == kept + input)
        << context << (digits <= 18 ? ": the line is cut off" : ": the line is kept");
  }
}

// An output bag that a consumer empties without taking its lock while the
// run reads its last bytes (the look at its end before the first append):
// the read comes back short of the size just seen, and the run ends with the
// open-failure message rather than reading on, the input bag kept.
TEST(PinnedSplit, AnOutputBagEmptiedWhileItsEndIsReadEndsTheRun) {
  TempDir dir;
  std::vector<std::string> ids;
  dir.Write("ss.Bag", SmallArticles("o", 6, &ids));
  const std::string input = CountedIdArticle("sci.space", "x", 500);
  dir.Write("in/news1.bag", input);
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.pause_point = "posix/io/rw/pread";
  options.pause_at = {1};  // the first read of the look at the bag's end
  // A run that reads on for good is ended after a minute (it takes
  // milliseconds).
  options.signal_after_us = 60'000'000;
  options.signal = SIGKILL;
  RunResult r = RunMorvex(options, [&](pid_t, int) { dir.Write("ss.Bag", ""); });
  EXPECT_EQ(r.pauses, 1);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("ERROR: Can't Open/Create output file: \"ss.Bag\"\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(dir.Read("in/news1.bag"), input);
  EXPECT_EQ(dir.Read("ss.Bag"), "");
}

// An existing output bag that holds one large article, a byte longer than
// the first look at its end or than twice that: the look reads back to the
// article's start, the last read of it a single byte, and the new article
// follows the old one.
TEST(PinnedSplit, AnOutputBagAByteLongerThanALookIsReadBackWhole) {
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
