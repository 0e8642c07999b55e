// Runs with almost no descriptors: they may end in an error, but a rerun
// with enough of them leaves every article exactly once.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/id_articles.h"
#include "tests/support/id_count.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

// The last line of standard error that tells the error.
std::string ErrorLine(const RunResult& r) {
  std::size_t at = r.err.rfind("ERROR: ");
  return at == std::string::npos ? "" : r.err.substr(at, r.err.find('\n', at) - at);
}

// With 4 descriptors (the standard streams and the bag) no output bag can be
// opened; with 5 the first output bag is open and the settle record can't
// be; with 6 the first output bag is kept for its flush and the next can't
// be opened; the run ends in an error, and what the broken-off split copied
// is taken back, the kept bag flushed and closed to free a descriptor for
// that. With 7 and 8 the run finishes. The rerun with the usual descriptors
// then copies every article once.
TEST(FewDescriptors, ARerunCopiesEveryArticleOnce) {
  // The sanitizers' runtime takes descriptors of its own.
  if (!std::string(MORVEX_PRELOAD_FIRST).empty()) GTEST_SKIP() << "not under the sanitizers";
  const struct {
    int limit;
    int exit_code;
    std::string error;
  } cases[] = {
      {4, 1, "ERROR: Can't Open/Create output file: \"arm.Bag\""},
      {5, 1, "ERROR: Can't Open/Create output file: \"arm.Bag\""},
      {6, 1, "ERROR: Can't Open/Create output file: \"ss.Bag\""},
      {7, 0, ""},
      {8, 0, ""},
  };
  for (const auto& c : cases) {
    const std::string context = "ulimit -n " + std::to_string(c.limit);
    TempDir dir;
    IdTexts all;
    for (int b = 1; b <= 3; ++b) {
      dir.Write("in/news" + std::to_string(b) + ".bag",
                IdBag("n" + std::to_string(b) + "-", 9, &all));
    }
    RunOptions options{{"in/news?.bag", "3"}, dir.path()};
    options.open_files_limit = c.limit;
    RunResult r = RunMorvex(options);
    EXPECT_EQ(r.exit_code, c.exit_code) << context << ": " << r.err;
    EXPECT_EQ(ErrorLine(r), c.error) << context;
    EXPECT_EQ(r.err.find("stay in"), std::string::npos) << context << ": " << r.err;

    RunResult again = RunMorvex({{"in/news?.bag", "3"}, dir.path()});
    EXPECT_EQ(again.exit_code, 0) << context << ": " << again.err;
    EXPECT_EQ(dir.ListFiles("in"), "") << context;
    EXPECT_EQ(CheckIds(dir.path(), all), "") << context;
  }
}

}  // namespace
