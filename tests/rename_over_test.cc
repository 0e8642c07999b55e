// A batcher that writes a batch under another name and renames it over a
// bag that a run has split and holds, waiting for its erase: the batch is a
// new bag, and it stays under the bag's name for a later run, whatever an
// appender that makes the bag anew when it finds none does meanwhile.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/id_articles.h"
#include "tests/support/id_count.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

// Appends `text` to `path` as a feeder that opens the bag for each article
// does: it makes the bag when there is none.
void AppendCreating(const std::filesystem::path& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return;
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// news1 and news2 are split and wait for one settle. At the move aside of
// news1's name (the settle's first rename) the batch is renamed over news2,
// whose erase has not begun. Had that erase moved the batch aside to look
// at it, its name would be free until the batch was put back, and an
// appender's open in that instant (the settle's next rename, if it came)
// would make a new news2.bag: the batch would wait under a hidden name for
// a run that finds the name free, which an appender that writes all the
// time never leaves. The batch must not be touched at all.
TEST(RenameOver, ABatchRenamedOverAWaitingBagStaysUnderItsName) {
  TempDir dir;
  IdTexts once;
  dir.Write("in/news1.bag", IdBag("one", 40, &once));
  dir.Write("in/news2.bag", IdBag("two", 40, &once));
  const std::string batch = IdBag("batch", 30, &once);
  const std::string appended = IdArticle("appended", "misc.test", 500);
  dir.Write("batch.tmp", batch);
  RunOptions options{{"in/news?.bag", "3"}, dir.path()};
  options.pause_point = "rename";
  options.pause_at = {1, 2, 3};
  bool made_anew = false;
  RunResult r = RunMorvex(options, [&](pid_t, int pause) {
    if (pause == 1) {
      ASSERT_EQ(std::rename((dir / "batch.tmp").c_str(), (dir / "in/news2.bag").c_str()), 0);
    } else if (pause >= 2 && !dir.Exists("in/news2.bag")) {
      AppendCreating(dir / "in/news2.bag", appended);
      made_anew = true;
    }
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(made_anew) << "the batch's name was free during the erase";
  EXPECT_EQ(dir.ListFiles("in"), "news2.bag");
  EXPECT_TRUE(dir.Read("in/news2.bag") == batch) << "the batch stays, unread, under its name";
  if (made_anew) once["appended"] = appended;

  // The next run splits it.
  RunResult again = RunMorvex({{"in/news?.bag", "3"}, dir.path()});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

}  // namespace
