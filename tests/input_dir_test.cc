// The directory of the pattern: one that is not there matches nothing (exit
// 0, nothing said); one that is there but can't be listed, for want of
// permission or by an I/O error, is a fatal error rather than a success that
// split nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/as_nobody.h"
#include "tests/support/bags.h"
#include "tests/support/fail_env.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

const char kHalting[] = "ERROR: Can't Find/Open in/news*.bag\nMorvex.exe Halting!\n";

TEST(InputDirectory, ThatCannotBeReadIsAFatalError) {
  if (std::string why = AsNobody::WhyNot(); !why.empty()) GTEST_SKIP() << why;
  AsNobody nobody;
  TempDir dir;
  const std::string bag = Article("sci.space");
  dir.Write("in/news1.bag", bag);
  // The run's own directory belongs to nobody; the input directory stays
  // root's, readable by root only.
  ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((dir / "in").c_str(), 0700), 0);
  RunOptions options{{"in/news*.bag", "3"}, dir.path()};
  options.shell = nobody.Shell();
  RunResult r = RunMorvex(options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(kHalting), std::string::npos) << r.err;
  EXPECT_EQ(dir.Read("in/news1.bag"), bag);
  EXPECT_EQ(dir.ListFiles(), "") << "no output bag";
}

TEST(InputDirectory, AnErrorWhileListingItIsAFatalError) {
  const struct {
    const char* point;
    int err;
    int call;
  } faults[] = {// The run first lists its own directory for the records of ended
                // runs (".", "..", "in" and the end: four reads).
                {"posix/io/dir/opendir", EIO, 2},
                {"posix/io/dir/opendir", EACCES, 2},
                {"posix/io/dir/readdir", EIO, 5}};
  for (const auto& f : faults) {
    std::string context = std::string(f.point) + " " + std::to_string(f.err);
    TempDir dir;
    const std::string bag = Article("sci.space");
    dir.Write("in/news1.bag", bag);
    RunResult r = RunMorvex({{"in/news*.bag", "3"}, dir.path(), FailEnv(f.point, f.call, f.err)});
    EXPECT_EQ(r.exit_code, 1) << context;
    EXPECT_NE(r.err.find(kHalting), std::string::npos) << context << ": " << r.err;
    EXPECT_EQ(dir.Read("in/news1.bag"), bag) << context;
  }
}

TEST(InputDirectory, ThatIsNotThereMatchesNothing) {
  TempDir dir;
  dir.Write("news1.bag", Article("sci.space"));
  for (const char* pattern : {"in/news*.bag", "news1.bag/news*.bag"}) {
    RunResult r = RunMorvex({{pattern, "3"}, dir.path()});
    EXPECT_EQ(r.exit_code, 0) << pattern;
    EXPECT_EQ(r.err, "") << pattern << ": nothing is said";
  }
}

}  // namespace
