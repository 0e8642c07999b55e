// A shell's `cat new >> bag` or `cat new > bag` whose open comes while the
// split bag waits for the flush of the output bags, or later in the bag's
// erase, up to the moment the run lets go of the bag's lease. The run keeps
// the broken lease through the flush and the erase, so the writer's open
// waits for it; whenever the run lets go, the writer's bytes must end up
// split, in this run or in the next one, never in a file with no name left.
// The run stops at a known moment (the pause library), the writer is a real
// `cat` started there, and every article is counted by its Message-ID: none
// lost, none cut, none twice.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bag_writer.h"
#include "tests/support/id_articles.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Where the run stops while the writer's open comes. Each is a call made
// while the bag's lease may still be held, broken or not: the writer's open
// then breaks it and waits.
struct Moment {
  const char* what;
  const char* point;
  // The writer opens the bag by its name (a feeder's `cat new >> bag`), or,
  // once the name is gone, through a descriptor that it opened as a reader
  // before the run (`cat new >> /dev/fd/3`): its way to the file was found
  // before the erase moved the name, as for an open whose look-up of the
  // name comes just before the move aside and its break of the lease after
  // it.
  bool by_name;
  int at;  // which call of the point, from 1
};
const Moment kMoments[] = {
    // The flush of the output bags that serves the bag (one fdatasync after
    // another, so that the pause library sees them), after the settle
    // record's flush before the first article.
    {"the flush's fdatasync", "posix/io/sync/fdatasync", true, 2},
    // The erase's move aside of the bag's name.
    {"the move aside", "rename", true, 1},
    {"the move aside, through a reader's descriptor", "rename", false, 1},
    // The unlink of the hidden name, after the wait for the bag's writers.
    {"the unlink of the hidden name", "posix/io/dir/unlink", false, 1},
    // The flush of the input directory (after the output bags' directory),
    // after the unlink and before the bag is closed.
    {"the directory's flush", "posix/io/sync/fsync", false, 2},
};

struct Redirect {
  const char* what;  // as the shell writes it
  int flags;
  int articles;  // that it writes: 200 are exactly as long as the old bag
};
const Redirect kRedirects[] = {
    {">>", O_APPEND, 300}, {">", O_TRUNC, 300}, {"> (as long as the old bag)", O_TRUNC, 200}};

TEST(FlushWriter, AWritersOpenUpToTheLeasesLetGoIsNeverLost) {
  for (const Moment& moment : kMoments) {
    for (const Redirect& redirect : kRedirects) {
      const std::string context =
          std::string("cat new ") + redirect.what + " bag at " + moment.what;
      TempDir dir;
      IdTexts once;
      dir.Write("in/news1.bag", IdBag("old", 200, &once));
      const std::string fresh = IdBag("new", redirect.articles, &once);
      if (redirect.articles == 200) {
        ASSERT_EQ(fresh.size(), dir.Read("in/news1.bag").size());
      }
      // A reader's descriptor does not keep the lease from being taken.
      const int reader = open((dir / "in/news1.bag").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      const fs::path target = moment.by_name ? dir / "in/news1.bag"
                                             : fs::path("/proc/self/fd") / std::to_string(reader);
      RunOptions options{{"in/news1.bag", "3"}, dir.path()};
      options.pause_point = moment.point;
      options.pause_at = {moment.at};
      Writer writer;
      RunResult r = RunMorvex(options, [&](pid_t, int) {
        writer.Start(target, redirect.flags, {fresh});
        // Its open has broken the lease and waits for the run to let go, or
        // (no lease held any more) it is in already.
        EXPECT_TRUE(AwaitWriterInOrWaiting(writer, target)) << context;
      });
      EXPECT_EQ(writer.Join(), 1) << context;
      close(reader);
      EXPECT_EQ(r.pauses, 1) << context;
      EXPECT_EQ(r.exit_code, 0) << context << r.err;
      // A writer's open up to the let-go of the lease is split in this run.
      EXPECT_EQ(dir.ListFiles("in"), "") << context << r.err;
      // What this run could not split stays, under its name or a hidden
      // one, for the next run, which copies the rest.
      RunResult again = RunMorvex({{"in/news1.bag", "3"}, dir.path()});
      EXPECT_EQ(again.exit_code, 0) << context << again.err;
      EXPECT_EQ(dir.ListFiles("in"), "") << context;
      EXPECT_EQ(CheckIds(dir.path(), once), "") << context;
    }
  }
}

}  // namespace
