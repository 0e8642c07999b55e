#include "splitter/output_end.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

// An article whose marker line carries its right count, `size` bytes in all
// (at least about 60), with `body_text` at the start of its body.
std::string Counted(std::size_t size, std::string_view body_text = "") {
  std::string rest = "Newsgroups: a.b\nSubject: x\n\n" + std::string(body_text);
  // The line's length depends on the digits of the count it carries.
  for (std::size_t digits = 1; digits < 20; ++digits) {
    std::size_t line = 10 + digits;
    if (size < line + rest.size()) break;
    std::string count = std::to_string(size - line);
    if (count.size() != digits) continue;
    std::string article = "#! rnews ";
    article.append(count).append("\n").append(rest);
    article.resize(size, 'x');
    article.back() = '\n';
    return article;
  }
  throw std::invalid_argument("article too small");
}

// Articles that fill `bytes` and end on a whole article.
std::string Filler(std::size_t bytes) {
  std::string s;
  while (bytes - s.size() >= 2 * 700) s += Counted(700);
  return s + Counted(bytes - s.size());
}

// `front` followed by the first bytes of `article`, at most `keep` of them,
// so that the bag ends on a page of the file (a multiple of 4096 bytes).
std::string CutOnPage(const std::string& front, const std::string& article, std::size_t keep) {
  return front + article.substr(0, keep - (front.size() + keep) % 4096);
}

// A bag read through the seam, counting the reads.
struct Bag {
  std::string bytes;
  int reads = 0;
  bool fail = false;
  FileOffset WholeEnd(FileOffset start = -1, std::int32_t first = kFirstLook,
                      std::int32_t most = kMostLook) {
    return WholeArticleEnd(
        static_cast<FileOffset>(bytes.size()), start,
        [this](FileOffset offset, void* buffer, std::uint16_t count) -> std::int32_t {
          ++reads;
          if (fail) return -1;
          if (offset >= static_cast<FileOffset>(bytes.size())) return 0;
          std::size_t n = std::min<std::size_t>(count, bytes.size() - offset);
          std::memcpy(buffer, bytes.data() + offset, n);
          return static_cast<std::int32_t>(n);
        },
        first, most);
  }
};

TEST(WholeArticleEnd, TailsOfBags) {
  // A bag of 8192 bytes whose last article is cut at the bag's end: its
  // first 8192 - 3000 bytes are whole articles.
  const std::string front = Filler(5192);
  const std::string big = Counted(9000);
  const std::string quote = "a quoted batch:\n#! rnews 99999\nNewsgroups: q.q\n";
  // An article whose body quotes a marker that begins 5 bytes before the
  // bag's last byte (8192): the write broke off inside the quote.
  const std::size_t head = big.find("\n\n") + 2;
  const std::string quoting = Counted(9000, std::string(3000 - head - 5, 'y') + "#! rnews 1\n");
  const struct {
    const char* name;
    std::string bag;
    std::size_t whole;  // the length that ends on a whole article
  } cases[] = {
      {"whole, with counts", Filler(20000), 20000},
      {"cut inside the body, on a page of the file", front + big.substr(0, 3000), 5192},
      {"cut inside the body, after a whole chunk", front + Counted(40000).substr(0, 32000), 5192},
      {"a count too large, ending on no write's end (a hand-made bag)", front + big.substr(0, 2999),
       5192 + 2999},
      {"cut inside the marker line", Filler(4090) + "#! rne", 4090},
      {"cut inside the count", Filler(4085) + "#! rnews 12", 4085},
      {"cut right after the marker line", Filler(4082) + "#! rnews 9000\n", 4082},
      {"cut right after the marker", Filler(4088) + "#! rnews", 4088},
      {"cut inside a count of 18 digits", Filler(4069) + "#! rnews 123456789012345678", 4069},
      {"a marker line of no count form, cut", Filler(4083) + "#! rnews 12x4", 4096},
      {"cut after one byte of the marker", Filler(4095) + "#", 4095},
      {"a quoted marker with a count inside a whole last article",
       Filler(3000) + Counted(1096, quote), 4096},
      {"a quoted marker inside a cut article", front + Counted(9000, quote).substr(0, 3000), 5192},
      {"cut on a page inside a marker that a cut article quotes", front + quoting.substr(0, 3000),
       5192},
      {"a quoted pair of articles inside a cut article: doubtful, left",
       front + Counted(9000, "#! rnews 30\n" + std::string(30, 'q') + "#! rnews 99999\n")
                   .substr(0, 3000),
       8192},
      {"a quoted pair of articles inside a whole last article",
       Filler(2000) + Counted(2096, "#! rnews 30\n" + std::string(30, 'q') + "#! rnews 99999\n"),
       4096},
      {"a marker-only last article",
       Filler(3000) + "#! rnews\nNewsgroups: a.b\n\n" + std::string(1096 - 26, 'x'), 4096},
      {"a last article whose count is too small", Filler(3000) + Counted(1000) + "tail",
       3000 + 1000 + 4},
      {"a bag that does not begin with a marker", CutOnPage("old contents\n", Counted(9000), 4096),
       4096},
      {"the bag's only article, cut on a page", Counted(9000).substr(0, 8192), 0},
      {"the bag's only article, cut after a chunk", Counted(40000).substr(0, 32000), 0},
      {"the bag's only article, whole", Counted(9000), 9000},
      {"an empty bag", "", 0},
  };
  for (const auto& c : cases) {
    Bag bag{c.bag};
    EXPECT_EQ(bag.WholeEnd(), static_cast<FileOffset>(c.whole)) << c.name;
  }
}

TEST(WholeArticleEnd, ALookThatDecidesReadsOnce) {
  Bag bag{Filler(200000) + Counted(9000).substr(0, 4096 - 200000 % 4096)};
  EXPECT_EQ(bag.WholeEnd(), 200000);
  EXPECT_EQ(bag.reads, 1);
}

TEST(WholeArticleEnd, BagsLargerThanAnyWindow) {
  // Small articles: the first look decides.
  Bag small{Filler(6 << 20) + Counted(50000).substr(0, 12288)};
  EXPECT_EQ(small.WholeEnd(), 6 << 20);
  EXPECT_EQ(small.reads, 1);
  // A long cut last article: the look grows until it holds the line of the
  // article before it.
  Bag longer{CutOnPage(Filler(1 << 20), Counted(900000), 800000)};
  EXPECT_EQ(longer.WholeEnd(), 1 << 20);
  EXPECT_EQ(longer.reads, (1 << 20) / 32768) << "up to a window of 1 MiB, each byte read once";
  // Longer than the most that is read: left as it is.
  Bag longest{CutOnPage(Filler(100000), Counted(6 << 20), 5 << 20)};
  EXPECT_EQ(longest.WholeEnd(), static_cast<FileOffset>(longest.bytes.size()));
  EXPECT_EQ(longest.reads, kMostLook / 32768);
  // The same with smaller windows.
  Bag windowed{CutOnPage(Filler(100000), Counted(20000), 8192)};
  EXPECT_EQ(windowed.WholeEnd(-1, 1024, 4096), static_cast<FileOffset>(windowed.bytes.size()));
  windowed.reads = 0;
  EXPECT_EQ(windowed.WholeEnd(-1, 1024, 16384), 100000);
  EXPECT_EQ(windowed.reads, 4) << "windows of 1, 2, 4 and 8 KiB";
}

TEST(WholeArticleEnd, AKnownStartDecidesWithoutTheArticleBefore) {
  // The article before the cut one is longer than the look; where this
  // run's own appends ended, an article starts.
  Bag bag{CutOnPage(Filler(100000) + Counted(500000), Counted(9000), 5000)};
  const FileOffset start = 600000;
  EXPECT_EQ(bag.WholeEnd(-1, 1024, 4096), static_cast<FileOffset>(bag.bytes.size()));
  EXPECT_EQ(bag.WholeEnd(start, 1024, 4096), start);
  // A start that names no marker changes nothing.
  EXPECT_EQ(bag.WholeEnd(start + 1, 1024, 4096), static_cast<FileOffset>(bag.bytes.size()));
}

TEST(WholeArticleEnd, AFailedReadIsReported) {
  Bag bag{Filler(5000)};
  bag.fail = true;
  EXPECT_EQ(bag.WholeEnd(), -1);
}

// A bag that holds fewer bytes than its size said (another program cut it
// between the look at its size and the read) is a failed read too: a read
// that gives nothing is not asked again.
TEST(WholeArticleEnd, ABagShorterThanItsSizeIsAFailedRead) {
  const std::string bytes = Filler(5000);
  int empty_reads = 0;
  auto read = [&](FileOffset offset, void* buffer, std::uint16_t count) -> std::int32_t {
    if (offset >= static_cast<FileOffset>(bytes.size())) {
      if (++empty_reads == 100) ADD_FAILURE() << "the end of the bag is read again and again";
      return empty_reads < 100 ? 0 : -1;
    }
    std::size_t n = std::min<std::size_t>(count, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, n);
    return static_cast<std::int32_t>(n);
  };
  FileOffset end = WholeArticleEnd(static_cast<FileOffset>(bytes.size()) + 3000, -1, read);
  EXPECT_EQ(end, -1);
  EXPECT_EQ(empty_reads, 1);
}

}  // namespace
