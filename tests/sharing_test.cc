// Morvex beside the programs that share its directories on a news server: a
// feeder appending to or renaming over a bag, a second run, a consumer taking
// output bags away, links, an odd umask, a drop-box directory. Every article
// is counted by its Message-ID: none lost, none twice, none cut.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/as_nobody.h"
#include "tests/support/bag_writer.h"
#include "tests/support/bags.h"
#include "tests/support/id_count.h"
#include "tests/support/pty_screen.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char* const kGroups[] = {"alt.rec.music", "sci.space", "comp.lang.c", "misc.test"};

// The newsgroup of article n: one of four, or with `groups` above four one
// of that many, each with output bag of its own (names of 3).
std::string Group(int n, int groups) {
  if (groups <= 4) return kGroups[n % 4];
  int g = n % groups;
  return {static_cast<char>('a' + g % 26), '.', static_cast<char>('a' + g / 26 % 26), '.',
          static_cast<char>('a' + g / 676 % 26)};
}

// An article with a Message-ID of its own; one in 50 is longer than the
// buffer.
std::string IdArticle(const std::string& id, int n, int groups = 4) {
  std::size_t size = n % 50 == 7 ? 40000 : 300 + static_cast<std::size_t>(n % 7) * 97;
  std::string text = Article(Group(n, groups), size);
  text.replace(text.find("Subject: test"), 13, "Message-ID: <" + id + "@test>");
  return text;
}

std::string IdBag(const std::string& prefix, int articles, std::map<std::string, std::string>* all,
                  int groups = 4) {
  std::string bag;
  for (int i = 0; i < articles; ++i) {
    std::string id = prefix + std::to_string(i);
    std::string text = IdArticle(id, i, groups);
    (*all)[id] = text;
    bag += text;
  }
  return bag;
}

// Counts the articles in every regular file in `dir` (output bags, bags
// moved away, input bags left): each must be whole and known. Gives the
// count per Message-ID.
std::map<std::string, int> CountArticles(const TempDir& dir,
                                         const std::map<std::string, std::string>& all,
                                         bool cut_ok = false) {
  std::string problems;
  std::map<std::string, int> seen = CountIds(dir.path(), all, &problems);
  if (!cut_ok) {
    EXPECT_EQ(problems, "");
  }
  return seen;
}

// Each article of `all` is found exactly once; those of `others`, when given,
// are known too but may be found any number of times.
void ExpectEachOnce(const TempDir& dir, const std::map<std::string, std::string>& all,
                    const std::string& context,
                    const std::map<std::string, std::string>& others = {}) {
  std::map<std::string, std::string> known = others;
  known.insert(all.begin(), all.end());
  std::map<std::string, int> seen = CountArticles(dir, known);
  int lost = 0, twice = 0;
  for (const auto& [id, text] : all) {
    int n = seen.count(id) ? seen[id] : 0;
    lost += n == 0;
    twice += n > 1;
  }
  EXPECT_EQ(lost, 0) << context << ": articles lost";
  EXPECT_EQ(twice, 0) << context << ": articles twice";
}

// A feeder appending one article every two milliseconds to a bag, with or
// without taking the bag's lock first, until told to stop. A locking feeder
// does what such a writer must: after the lock, it makes sure that the file
// still has its name, or the lock was for a file already erased.
class Appender {
 public:
  Appender(const fs::path& bag, bool lock, std::map<std::string, std::string>* all)
      : bag_(bag), lock_(lock) {
    // The articles it may write are known before it starts.
    for (int i = 0; i < kMost; ++i) {
      std::string id = "w" + std::to_string(i);
      (*all)[id] = IdArticle(id, i);
    }
    thread_ = std::thread([this] { Run(); });
    // The first article is there before the run starts.
    while (written_ == 0 && !stop_) usleep(100);
  }
  ~Appender() { Stop(); }
  int Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return written_;
  }

 private:
  static constexpr int kMost = 5000;
  void Run() {
    while (!stop_ && written_ < kMost) {
      std::string text = IdArticle("w" + std::to_string(written_), written_);
      int fd = open(bag_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) break;
      if (lock_) {
        flock(fd, LOCK_EX);
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
          close(fd);
          continue;
        }
      }
      if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) ++written_;
      close(fd);
      usleep(2000);
    }
  }
  fs::path bag_;
  bool lock_;
  std::atomic<bool> stop_{false};
  std::atomic<int> written_{0};
  std::thread thread_;
};

TEST(Sharing, BagThatGrowsWhileItIsSplitLosesNothing) {
  for (bool lock : {true, false}) {
    std::string context = lock ? "appender with flock" : "appender without a lock";
    TempDir dir;
    std::map<std::string, std::string> all;
    dir.Write("in/news1.bag", IdBag("a", 20000, &all));
    Appender appender(dir / "in/news1.bag", lock, &all);
    RunResult r = RunMorvex({{"in/news1.bag", "3"}, dir.path()});
    int written = appender.Stop();
    EXPECT_EQ(r.exit_code, 0) << context << r.err;
    EXPECT_GT(written, 0) << context;
    for (int i = written; i < 5000; ++i) all.erase("w" + std::to_string(i));
    // What came after the erase is a new bag for the next run.
    ExpectEachOnce(dir, all, context);
    EXPECT_EQ(RunMorvex({{"in/news1.bag", "3"}, dir.path()}).exit_code, 0) << context;
    EXPECT_FALSE(dir.Exists("in/news1.bag")) << context;
    ExpectEachOnce(dir, all, context + ", after a rerun");
  }
}

// A feeder appends an article to the first bag at known moments: while it
// is split, while it waits for the flush, right before the flush and right
// before its erase. Whenever it comes, the article is split once, in this run.
TEST(Sharing, ArticleAppendedAtAKnownMomentIsSplitOnce) {
  const struct {
    const char* moment;
    const char* point;
    int at;
  } kMoments[] = {
      {"while the bag is split", "article", 10},
      {"while it waits for the flush", "article", 21},
      {"right before the flush", "posix/io/sync/fdatasync", 1},
      {"right before its erase", "rename", 1},
  };
  for (const auto& m : kMoments) {
    TempDir dir;
    std::map<std::string, std::string> all;
    dir.Write("in/news1.bag", IdBag("a", 20, &all));
    dir.Write("in/news2.bag", IdBag("b", 20, &all));
    const std::string added = IdArticle("w0", 0);
    all["w0"] = added;
    RunOptions options{{"in/news?.bag", "3"}, dir.path()};
    options.pause_point = m.point;
    options.pause_at = {m.at};
    // The append is another program's: its open waits while the run holds
    // the bag's lease, so the run goes on once the open is in or waiting.
    Writer writer;
    RunResult r = RunMorvex(options, [&](pid_t, int) {
      writer.Start(dir / "in/news1.bag", O_APPEND, {added});
      EXPECT_TRUE(AwaitWriterInOrWaiting(writer, dir / "in/news1.bag")) << m.moment;
    });
    EXPECT_EQ(writer.Join(), 1) << m.moment;
    EXPECT_EQ(r.pauses, 1) << m.moment;
    EXPECT_EQ(r.exit_code, 0) << m.moment << r.err;
    EXPECT_EQ(dir.ListFiles("in"), "") << m.moment;
    ExpectEachOnce(dir, all, m.moment);
  }
}

TEST(Sharing, BagReplacedByARenameDuringItsSplitIsLeftForLater) {
  TempDir dir;
  std::map<std::string, std::string> all;
  dir.Write("in/news1.bag", IdBag("old", 20000, &all));
  std::string fresh = IdBag("new", 50, &all);
  dir.Write("in/tmp.new", fresh);
  PtyScreen screen(25, 80);
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.pause_at = {100};
  bool renamed = false;
  RunResult r = screen.Run(options, {}, [&](PtyScreen&, int) {
    renamed = rename((dir / "in/tmp.new").c_str(), (dir / "in/news1.bag").c_str()) == 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(dir.Read("in/news1.bag"), fresh) << "the new file is not erased unread";
  ExpectEachOnce(dir, all, "rename");
}

TEST(Sharing, OverlappingRunsSplitABagOnce) {
  TempDir dir;
  std::map<std::string, std::string> all;
  for (int b = 1; b <= 3; ++b) {
    std::string name = "in/news" + std::to_string(b) + ".bag";
    dir.Write(name, IdBag("b" + std::to_string(b) + "-", 3000, &all, 400));
  }
  // Run B tries the first bag while run A splits it (its first article, its
  // middle) and while it waits for its flush (the second bag's first and
  // middle articles): A holds it each time, and B leaves it to A.
  PtyScreen screen(25, 80);
  RunOptions options{{"in/news*.bag", "3"}, dir.path()};
  options.pause_at = {1, 1500, 3001, 4500};
  std::vector<int> b_exits;
  RunResult a = screen.Run(options, {}, [&](PtyScreen&, int) {
    b_exits.push_back(RunMorvex({{"in/news1.bag", "3"}, dir.path()}).exit_code);
  });
  EXPECT_EQ(a.exit_code, 0);
  EXPECT_EQ(b_exits, std::vector<int>(4, 0)) << "B meets the bag that A holds";
  // After A, the bag is gone: B finds nothing to split.
  EXPECT_EQ(RunMorvex({{"in/news1.bag", "3"}, dir.path()}).exit_code, 0);
  EXPECT_EQ(dir.ListFiles("in"), "");
  ExpectEachOnce(dir, all, "overlapping runs");

  // A run that meets the first bag held by another at its start leaves it
  // to the other and goes on with the next.
  TempDir second;
  std::map<std::string, std::string> again;
  second.Write("in/news1.bag", IdBag("c1-", 300, &again));
  second.Write("in/news2.bag", IdBag("c2-", 300, &again));
  RunOptions holder{{"in/news1.bag", "3"}, second.path()};
  holder.pause_at = {1};
  RunResult met;
  RunResult b = RunMorvex(holder, [&](pid_t, int) {
    met = RunMorvex({{"in/news*.bag", "3"}, second.path()});
  });
  EXPECT_EQ(b.exit_code, 0);
  EXPECT_EQ(met.exit_code, 0);
  EXPECT_EQ(met.err.substr(0, met.err.find("Processing: in/news2.bag")),
            "Processing: in/news1.bag\nHeld by another run or writer: left to it\n");
  EXPECT_EQ(second.ListFiles("in"), "");
  EXPECT_EQ(RunMorvex({{"in/news*.bag", "3"}, second.path()}).exit_code, 0);
  ExpectEachOnce(second, again, "a run that meets a held bag");
}

// A batcher takes the output bags away while they are written to, and just
// before each is flushed.
TEST(Sharing, ConsumerMovingOutputBagsAwayBreaksNothing) {
  const std::pair<const char*, std::vector<int>> kMoments[] = {
      {"article", {1000, 3000, 3001, 6000, 7500, 12000}}, {"posix/io/sync/fdatasync", {1, 3}}};
  for (const auto& [point, at] : kMoments) {
    TempDir dir;
    std::map<std::string, std::string> all;
    for (int b = 1; b <= 4; ++b) {
      dir.Write("in/news" + std::to_string(b) + ".bag",
                IdBag("c" + std::to_string(b) + "-", 3000, &all));
    }
    fs::create_directory(dir / "picked");
    int moved = 0;
    RunOptions options{{"in/news*.bag", "3"}, dir.path()};
    options.pause_point = point;
    options.pause_at = at;
    RunResult r = RunMorvex(options, [&](pid_t, int pause) {
      for (const char* bag : {"arm.Bag", "ss.Bag", "clc.Bag", "mt.Bag"}) {
        std::string to = "picked/" + std::string(bag) + "." + std::to_string(pause);
        if (rename((dir / bag).c_str(), (dir / to).c_str()) == 0) ++moved;
      }
    });
    EXPECT_EQ(r.exit_code, 0) << point << r.err;
    EXPECT_EQ(r.pauses, static_cast<int>(at.size())) << point;
    EXPECT_GT(moved, 0);
    EXPECT_EQ(dir.ListFiles("in"), "") << point;
    ExpectEachOnce(dir, all, std::string("consumer at ") + point);
  }
}

TEST(Sharing, LinksToABagSplitItOnceAndGoWithIt) {
  // With few descriptors the run settles every two bags, so that some links
  // come after their file was flushed and erased under its first name.
  for (const char* limit : {"", "ulimit -n 40 && "}) {
    std::string context = *limit ? "settling every two bags" : "settling at the end";
    TempDir dir;
    std::map<std::string, std::string> all;
    dir.Write("in/news1.bag", IdBag("l", 100, &all));
    fs::create_hard_link(dir / "in/news1.bag", dir / "in/news4.bag");
    fs::create_symlink("news1.bag", dir / "in/news3.bag");
    dir.Write("in/news2.bag", IdBag("m", 30, &all));
    fs::create_hard_link(dir / "in/news2.bag", dir / "in/news6.bag");
    // A symbolic link to a file that the pattern does not name: the link
    // goes, the file stays.
    dir.Write("store/kept.dat", IdBag("s", 10, &all));
    fs::create_symlink("../store/kept.dat", dir / "in/news5.bag");
    RunOptions options{{"in/news?.bag", "3"}, dir.path()};
    options.shell = std::string(limit) + "exec \"$MORVEX\" \"$@\"";
    EXPECT_EQ(RunMorvex(options).exit_code, 0) << context;
    EXPECT_EQ(dir.ListFiles("in"), "") << context;
    // A symbolic link that comes after its file was erased leads nowhere and
    // is never split; one that comes before goes with the file.
    EXPECT_FALSE(fs::exists(dir / "in/news3.bag")) << context;
    if (!*limit) {
      EXPECT_FALSE(fs::is_symlink(dir / "in/news3.bag")) << context;
    }
    EXPECT_FALSE(fs::is_symlink(dir / "in/news5.bag")) << context;
    EXPECT_TRUE(dir.Exists("store/kept.dat")) << context;
    // kept.dat still holds its articles: they count once more.
    std::map<std::string, int> seen = CountArticles(dir, all);
    for (const auto& [id, text] : all) {
      EXPECT_EQ(seen[id], id[0] == 's' ? 2 : 1) << context << ": " << id;
    }
  }
}

// New output bags get 0666 less the umask, but always the owner-write bit.
TEST(Sharing, NewOutputBagsAreWritableWhateverTheUmask) {
  const std::pair<const char*, mode_t> kUmasks[] = {
      {"0222", 0644}, {"002", 0664}, {"000", 0666}, {"077", 0600}};
  for (auto [umask, mode] : kUmasks) {
    TempDir dir;
    std::map<std::string, std::string> all;
    for (int run = 1; run <= 2; ++run) {
      dir.Write("in/news1.bag", IdBag("u" + std::to_string(run) + "-", 40, &all));
      RunOptions options{{"in/news1.bag", "3"}, dir.path()};
      options.shell = std::string("umask ") + umask + " && exec \"$MORVEX\" \"$@\"";
      EXPECT_EQ(RunMorvex(options).exit_code, 0) << "umask " << umask << ", run " << run;
    }
    for (const char* bag : {"arm.Bag", "ss.Bag", "clc.Bag", "mt.Bag"}) {
      struct stat st;
      ASSERT_EQ(stat((dir / bag).c_str(), &st), 0) << bag;
      EXPECT_TRUE(st.st_mode & S_IWUSR) << bag;
      EXPECT_EQ(st.st_mode & 07777, mode) << bag << ": umask " << umask;
    }
    ExpectEachOnce(dir, all, std::string("umask ") + umask);
  }
}

TEST(Sharing, DropBoxDirectoryThatCannotBeRead) {
  if (std::string why = AsNobody::WhyNot(); !why.empty()) GTEST_SKIP() << why;
  AsNobody nobody;
  TempDir dir;
  std::map<std::string, std::string> all;
  dir.Write("in/news1.bag", IdBag("d", 200, &all));
  fs::create_directory(dir / "out");
  for (const char* p : {"", "in", "in/news1.bag", "out"}) {
    ASSERT_EQ(chown((dir / p).c_str(), 65534, 65534), 0) << p;
  }
  chmod(dir.path().c_str(), 0755);
  chmod((dir / "out").c_str(), 0300);  // write and search, no read
  RunOptions options{{"../in/news1.bag", "3"}, dir / "out"};
  options.shell = nobody.Shell();
  EXPECT_EQ(RunMorvex(options).exit_code, 0);
  chmod((dir / "out").c_str(), 0700);
  EXPECT_FALSE(dir.Exists("in/news1.bag"));
  ExpectEachOnce(dir, all, "drop box");
}

// Bags that have been split wait for one flush at the end; a break or a
// fatal error in the bag after them still has them flushed and erased, and
// only the bag in hand stays. After SIGKILL they all stay: nothing is lost,
// and a rerun copies the waiting bags' articles a second time.
TEST(Waiting, BreakFatalErrorAndKillWhileBagsWait) {
  for (const char* how : {"break", "stop", "fatal error", "kill"}) {
    std::string mode = how;
    TempDir dir;
    std::map<std::string, std::string> all;
    dir.Write("in/news1.bag", IdBag("p", 100, &all));
    dir.Write("in/news2.bag", IdBag("q", 100, &all));
    std::map<std::string, std::string> third;
    std::string news3 = IdBag("r", 5000, &third);
    // An article without a header at its end ends the run there.
    if (mode == "fatal error") news3 += "#! rnews 5\nnone\n";
    dir.Write("in/news3.bag", news3);
    PtyScreen screen(25, 80);
    RunOptions options{{"in/news?.bag", "3"}, dir.path()};
    // The tenth article of the third bag, when the first two wait.
    if (mode != "fatal error") options.pause_at = {210};
    RunResult r = screen.Run(options, {}, [&](PtyScreen& s, int) {
      if (mode == "break") s.TypeInterrupt();
      if (mode == "stop") s.Signal(SIGTERM);
      if (mode == "kill") s.Signal(SIGKILL);
    });
    ASSERT_NE(r.exit_code, 0) << mode << ": the run ended before the signal";
    EXPECT_EQ(dir.Read("in/news3.bag"), news3) << mode;
    if (mode == "kill") {
      EXPECT_EQ(r.signal, SIGKILL);
      EXPECT_EQ(dir.ListFiles("in"), "news1.bag news2.bag news3.bag");
      third.insert(all.begin(), all.end());
      std::map<std::string, int> seen = CountArticles(dir, third, true);
      for (const auto& [id, text] : all) EXPECT_GE(seen[id], 1) << id;
      continue;
    }
    EXPECT_EQ(r.exit_code, mode == "fatal error" ? 1 : 255) << mode;
    EXPECT_EQ(dir.ListFiles("in"), "news3.bag") << mode;
    fs::remove(dir / "in/news3.bag");
    ExpectEachOnce(dir, all, mode, third);
  }
}

}  // namespace
