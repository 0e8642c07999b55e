// Bags on a file system where a lease does not see every writer: a FUSE
// mount (bindfs) of a backing directory, the writers writing to the backing
// directory as a feeder on a file server writes beside its clients. The
// lease is granted there and never broken, and RENAME_NOREPLACE is refused:
// the run must go as where no lease is had, and erase through a plain rename
// aside and a look past the attribute cache. Every article once.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/id_articles.h"
#include "tests/support/id_count.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// `back` mounted at `mnt` through bindfs for the test's life; why not, when
// it can't be.
class BindMount {
 public:
  BindMount(const fs::path& back, const fs::path& mnt) : mnt_(mnt) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not_ = "no /dev/fuse to use";
      return;
    }
    fs::create_directories(back);
    fs::create_directories(mnt);
    std::string command =
        "bindfs " + ShellQuote(back.string()) + " " + ShellQuote(mnt.string()) + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      why_not_ = "bindfs can't mount here (install it: tools/install-deps)";
      return;
    }
    mounted_ = true;
  }
  ~BindMount() {
    if (mounted_) umount2(mnt_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  const std::string& why_not() const { return why_not_; }

 private:
  fs::path mnt_;
  bool mounted_ = false;
  std::string why_not_;
};

void AppendTo(const fs::path& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return;
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// At a moment of the run (a pause), a writer on the backing directory
// appends an article to the bag, or renames a new batch over it. Every
// article, those of the writer included, is found exactly once in the output
// bags after the run (and a rerun, for a batch that waits for it), none cut.
TEST(SharedFileSystems, WritersOnTheBackingDirectoryOfAFuseMountLoseNothing) {
  const struct {
    const char* what;
    const char* point;
    int at;
    bool rename_over;
  } cases[] = {
      {"an append during the split", "article", 2, false},
      {"an append at the erase", "rename", 1, false},
      {"a batch renamed over the bag at the erase", "rename", 1, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    BindMount mount(dir / "back", dir / "mnt");
    if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();
    IdTexts all;
    dir.Write("back/news1.bag", IdBag("a-", 5, &all));
    const std::string late = IdArticle("late", "sci.space", 500);
    all["late"] = late;
    RunOptions options{{"mnt/news?.bag", "3"}, dir.path()};
    options.pause_point = c.point;
    options.pause_at = {c.at};
    RunResult r = RunMorvex(options, [&](pid_t, int) {
      if (c.rename_over) {
        dir.Write("back/new.tmp", late);
        fs::rename(dir / "back/new.tmp", dir / "back/news1.bag");
      } else {
        AppendTo(dir / "back/news1.bag", late);
      }
    });
    EXPECT_EQ(r.pauses, 1) << c.what;
    EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    // A batch that took the name waits for a later run.
    RunResult again = RunMorvex({{"mnt/news?.bag", "3"}, dir.path()});
    EXPECT_EQ(again.exit_code, 0) << c.what << ": " << again.err;
    EXPECT_EQ(dir.ListFiles("back"), "") << c.what;
    std::string problems;
    std::map<std::string, int> seen = CountIds(dir.path(), all, &problems, CountDepth::kTop);
    EXPECT_EQ(problems, "") << c.what;
    for (const auto& [id, text] : all) EXPECT_EQ(seen[id], 1) << c.what << ": " << id;
  }
}

}  // namespace
