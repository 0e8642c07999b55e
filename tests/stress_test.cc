// Bags at the edges of size: one article of 1 GiB on a single line, and a
// million articles with one-byte bodies. No crash, no hang, and the same small
// memory whatever the bag. Runs when MORVEX_STRESS_TESTS is set (tools/stress).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

// The figure is in KiB, so the limit is 4 MiB; a run that held the 1 GiB article in memory would
// go far past it.
constexpr long kMaxRssKb = 4 * 1024;

class Stress : public testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so no large input reaches the disk. The
  // test is for null alone, so the variable enables the tests whatever its value, even when empty.
  void SetUp() override {
    if (std::getenv("MORVEX_STRESS_TESTS") == nullptr) GTEST_SKIP() << "set MORVEX_STRESS_TESTS=1";
  }
};

TEST_F(Stress, OneGibibyteArticleOnOneLine) {
  TempDir dir(TempDir::Storage::kDisk);
  std::filesystem::create_directory(dir / "in");
  const std::string head = "#! rnews\nNewsgroups: huge.line\n\n";
  const std::size_t body = std::size_t{1} << 30;
  {
    // The stream lives in its own block so that its destructor flushes and closes the file before
    // the run reads it.
    std::ofstream out(dir / "in/news1.bag", std::ios::binary);
    out << head;
    std::string block(1 << 20, 'x');
    // Writes 1024 blocks of 1 MiB. The body size must stay a multiple of the block size, or the
    // last block would overshoot and the size expected below would be wrong.
    for (std::size_t done = 0; done < body; done += block.size()) out << block;
    out << "\n#! rnews\nNewsgroups: after.it\n\nend\n";
  }
  RunOptions options{{"in/news1.bag", "2"}, dir.path()};
  options.rss_file = dir / "rss";
  RunResult r = RunMorvex(options);
  long max_rss_kb = std::atol(dir.Read("rss").c_str());
  EXPECT_EQ(r.exit_code, 0);
  // The extra byte is the newline that ends the long line: 32 bytes of head, 1073741824 of body
  // and 1 make 1073741857.
  EXPECT_EQ(std::filesystem::file_size(dir / "hl.Bag"), head.size() + body + 1);
  // The short article shows that the marker behind the huge line was still found.
  EXPECT_EQ(dir.Read("ai.Bag"), "#! rnews\nNewsgroups: after.it\n\nend\n");
  EXPECT_LE(max_rss_kb, kMaxRssKb);
  RecordProperty("max_rss_kb", static_cast<int>(max_rss_kb));
  std::printf("peak memory of the run: %ld KiB\n", max_rss_kb);
}

TEST_F(Stress, MillionArticlesWithOneByteBodies) {
  TempDir dir(TempDir::Storage::kDisk);
  std::filesystem::create_directory(dir / "in");
  const char* groups[] = {"a.b", "c.d", "e.f", "g.h"};
  std::size_t bytes = 0;
  {
    std::ofstream out(dir / "in/news1.bag", std::ios::binary);
    for (int i = 0; i < 1000000; ++i) {
      // The body ends without a newline, so the next marker follows the x on the same line. An
      // article is 29 bytes, 29,000,000 in all.
      std::string article = std::string("#! rnews 1\nNewsgroups: ") + groups[i % 4] + "\n\nx";
      out << article;
      bytes += article.size();
    }
  }
  RunOptions options{{"in/news1.bag", "2"}, dir.path()};
  options.rss_file = dir / "rss";
  RunResult r = RunMorvex(options);
  long max_rss_kb = std::atol(dir.Read("rss").c_str());
  EXPECT_EQ(r.exit_code, 0);
  std::size_t total = 0;
  for (const char* bag : {"ab.Bag", "cd.Bag", "ef.Bag", "gh.Bag"}) {
    // A missing bag ends the test here, because file_size would throw on it.
    ASSERT_TRUE(dir.Exists(bag)) << bag;
    total += std::filesystem::file_size(dir / bag);
  }
  // Only the sum is compared; it doesn't show whether each bag got its own 250,000 articles.
  EXPECT_EQ(total, bytes);
  EXPECT_LE(max_rss_kb, kMaxRssKb);
  RecordProperty("max_rss_kb", static_cast<int>(max_rss_kb));
  std::printf("peak memory of the run: %ld KiB\n", max_rss_kb);
}

}  // namespace
