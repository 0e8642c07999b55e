// Morvex beside programs that write to its bags without taking a lock: a
// shell's `cat new > bag` over a bag being split or waiting, a writer that
// keeps a bag open and writes an article in two pieces, a feeder whose new
// file gets the inode of a bag just erased, a bag that is also an output bag
// of the run. Each acts at a known moment (the pause library), and every
// article is counted by its Message-ID: none lost, none twice, none cut.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/counted_bags.h"
#include "tests/support/as_nobody.h"
#include "tests/support/bag_writer.h"
#include "tests/support/bags.h"
#include "tests/support/id_articles.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// How the new content of an overwritten bag compares with the old one.
struct Rewrite {
  const char* what;
  int articles;  // of the new content; 3000 gives exactly the old size
};
const Rewrite kRewrites[] = {{"larger", 4000}, {"same size", 3000}, {"smaller", 500}};

// `cat new > in/news1.bag` 1000 articles into the bag's split: the run takes
// the new content for a new bag under the old name and splits it from its
// start. The old articles split before stay (once); those after them are
// gone with the old content, destroyed by its writer.
TEST(Writers, OverwriteDuringTheSplit) {
  for (const Rewrite& rewrite : kRewrites) {
    TempDir dir;
    IdTexts old_articles, fresh;
    dir.Write("in/news1.bag", IdBag("old", 3000, &old_articles));
    std::string content = IdBag("new", rewrite.articles, &fresh);
    if (rewrite.articles == 3000) {
      ASSERT_EQ(content.size(), dir.Read("in/news1.bag").size());
    }
    IdTexts once = fresh;
    for (const auto& [id, text] : old_articles) {
      if (std::stoi(id.substr(3)) < 1000) once[id] = text;
    }
    RunOptions options{{"in/news1.bag", "3"}, dir.path()};
    options.pause_at = {1000};
    Writer writer;
    // The writer's open waits for the lease; the run notices the break
    // after the article it was about to read (the 1000th) and lets go.
    RunResult r = RunMorvex(options, [&](pid_t, int) {
      writer.Start(dir / "in/news1.bag", O_TRUNC, {content});
      EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag")) << rewrite.what;
    });
    EXPECT_EQ(writer.Join(), 1) << rewrite.what;
    EXPECT_EQ(r.exit_code, 0) << rewrite.what << r.err;
    EXPECT_NE(r.err.find("Rewritten meanwhile: split again from its start"), std::string::npos)
        << rewrite.what;
    EXPECT_NE(r.err.find(".\nRewritten meanwhile: split again from its start\n"), std::string::npos)
        << rewrite.what << ": the line ends the row of dots";
    EXPECT_EQ(dir.ListFiles("in"), "") << rewrite.what;
    EXPECT_EQ(CheckIds(dir.path(), once), "") << rewrite.what;
  }
}

// A bag rewritten during its split is split again from its start, and what
// is split of it from then on is its new content alone: articles appended
// to it later, while it waits for the flush, are split once, and nothing of
// the new content is taken for rewritten a second time.
TEST(Writers, ARewrittenBagAppendedToLaterIsSplitOnce) {
  TempDir dir;
  IdTexts old_articles, once;
  dir.Write("in/news1.bag", IdBag("old", 3000, &old_articles));
  dir.Write("in/news2.bag", IdBag("two", 500, &once));
  const std::string content = IdBag("new", 2000, &once);
  const std::string added = IdBag("add", 50, &once);
  for (const auto& [id, text] : old_articles) {
    if (std::stoi(id.substr(3)) < 1000) once[id] = text;
  }
  RunOptions options{{"in/news?.bag", "3"}, dir.path()};
  // The 1000th article of the old news1.bag, then one of news2.bag.
  options.pause_at = {1000, 3200};
  Writer rewriter, appender;
  RunResult r = RunMorvex(options, [&](pid_t, int pause) {
    if (pause == 1) {
      rewriter.Start(dir / "in/news1.bag", O_TRUNC, {content});
      EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag"));
    } else {
      EXPECT_EQ(rewriter.Join(), 1);
      appender.Start(dir / "in/news1.bag", O_APPEND, {added});
      EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag"));
    }
  });
  EXPECT_EQ(appender.Join(), 1);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string line = "Rewritten meanwhile: split again from its start";
  const std::size_t first = r.err.find(line);
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(line, first + 1), std::string::npos) << "rewritten once only";
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// The same while the bag waits, split, for the flush that the next bag
// ends with: the new content is split from its start, and only then is the
// bag erased.
TEST(Writers, OverwriteWhileTheBagWaits) {
  for (const Rewrite& rewrite : kRewrites) {
    TempDir dir;
    IdTexts once, fresh;
    dir.Write("in/news1.bag", IdBag("old", 3000, &once));
    dir.Write("in/news2.bag", IdBag("two", 2000, &once));
    std::string content = IdBag("new", rewrite.articles, &fresh);
    once.insert(fresh.begin(), fresh.end());
    RunOptions options{{"in/news?.bag", "3"}, dir.path()};
    options.pause_at = {3500};  // the 500th article of news2.bag
    Writer writer;
    RunResult r = RunMorvex(options, [&](pid_t, int) {
      writer.Start(dir / "in/news1.bag", O_TRUNC, {content});
      EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag")) << rewrite.what;
    });
    EXPECT_EQ(writer.Join(), 1) << rewrite.what;
    EXPECT_EQ(r.exit_code, 0) << rewrite.what << r.err;
    EXPECT_NE(r.err.find("Rewritten meanwhile: split again from its start"), std::string::npos)
        << rewrite.what;
    EXPECT_EQ(dir.ListFiles("in"), "") << rewrite.what;
    EXPECT_EQ(CheckIds(dir.path(), once), "") << rewrite.what;
  }
}

// A writer opens the bag by its name in the instant of its erase, keeps it
// open and writes three articles, each in two write() calls 20 ms apart and
// 250 ms from the next: its open waits for the run's lease, and then holds
// the erased file; the run reads that file until the writer closes it and
// splits every article it added.
TEST(Writers, WriterThatKeepsTheBagOpenPastTheEraseWritesInTwoPieces) {
  TempDir dir;
  IdTexts once;
  dir.Write("in/news1.bag", IdBag("a", 200, &once));
  std::vector<std::string> pieces;
  std::vector<int> pauses;
  for (int i = 0; i < 3; ++i) {
    std::string id = "w" + std::to_string(i);
    std::string text = IdArticle(id, "alt.rec.music", 2000);
    once[id] = text;
    pieces.push_back(text.substr(0, 1000));
    pieces.push_back(text.substr(1000));
    pauses.push_back(20);
    pauses.push_back(250);
  }
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.pause_point = "rename";
  options.pause_at = {1};  // the erase's move aside, before it
  Writer writer;
  // The writer's open has found the bag by its name and waits for the
  // lease when the erase goes on.
  RunResult r = RunMorvex(options, [&](pid_t, int) {
    writer.Start(dir / "in/news1.bag", O_APPEND, pieces, pauses);
    EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag"));
  });
  EXPECT_EQ(writer.Join(), 6);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 1);
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// A file renamed over the bag in the instant of its erase, between the look
// at the name and the unlink, stays: the erase moved the bag's name aside
// before it looked, so the unlink can only remove the bag.
TEST(Writers, AFileRenamedOverTheBagInTheInstantOfItsEraseStays) {
  TempDir dir;
  IdTexts once;
  dir.Write("in/news1.bag", IdBag("old", 100, &once));
  std::string fresh = IdBag("new", 30, &once);
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.pause_point = "posix/io/dir/unlink";
  options.pause_at = {1};
  RunResult r = RunMorvex(options, [&](pid_t, int) {
    dir.Write("in/tmp.new", fresh);
    rename((dir / "in/tmp.new").c_str(), (dir / "in/news1.bag").c_str());
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 1);
  EXPECT_EQ(dir.ListFiles("in"), "news1.bag");
  EXPECT_EQ(dir.Read("in/news1.bag"), fresh) << "the new file is not erased unread";
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// An erase frees the bag's inode, and ext4 gives it at once to the next file
// made: a feeder's new file, renamed over a later name of the pattern, has
// the very device and inode of a bag split and erased earlier in the run.
// It is a new bag all the same, split from its start.
TEST(Writers, ANewFileWithTheInodeOfAnErasedBagIsANewBag) {
  TempDir dir(TempDir::Storage::kDisk);  // tmpfs never gives an inode again
  IdTexts once, gone;
  dir.Write("in/news1.bag", IdBag("one", 100, &once));
  dir.Write("in/news2.bag", IdBag("two", 100, &once));
  dir.Write("in/news3.bag", IdBag("three", 100, &once));
  dir.Write("in/news4.bag", IdBag("four", 100, &gone));
  std::string fresh = IdBag("fresh", 120, &once);
  struct stat first, second;
  ASSERT_EQ(stat((dir / "in/news1.bag").c_str(), &first), 0);
  ASSERT_EQ(stat((dir / "in/news2.bag").c_str(), &second), 0);
  fs::create_directory(dir / "fill");
  // Few descriptors settle every two bags: news1 and news2 are erased and
  // closed before news3's first article.
  RunOptions options{{"in/news?.bag", "3"}, dir.path()};
  options.shell = "ulimit -n 16 && exec \"$MORVEX\" \"$@\"";
  options.pause_at = {201};
  // The feeder makes files until one gets one of those inodes (other inodes
  // freed on the machine may come first); the others are kept aside, empty.
  bool reused = false;
  RunResult r = RunMorvex(options, [&](pid_t, int) {
    for (int i = 0; i < 5000 && !reused; ++i) {
      dir.Write("in/tmp.new", "");
      struct stat st;
      reused = stat((dir / "in/tmp.new").c_str(), &st) == 0 && st.st_dev == first.st_dev &&
               (st.st_ino == first.st_ino || st.st_ino == second.st_ino);
      if (!reused) fs::rename(dir / "in/tmp.new", dir / ("fill/" + std::to_string(i)));
    }
    dir.Write("in/tmp.new", fresh);
    rename((dir / "in/tmp.new").c_str(), (dir / "in/news4.bag").c_str());
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 1);
  if (!reused) GTEST_SKIP() << "the file system did not give a freed inode to a new file";
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// `morvex '?.BAG' 1` in the output directory: a.Bag is an input bag that
// waits when b.Bag's articles for a.Bag come. It is settled first (flushed
// and erased), and a new a.Bag takes them.
TEST(Writers, AnOutputBagThatIsAWaitingInputBagIsSettledFirst) {
  TempDir dir;
  IdTexts to_z, to_a;
  std::string a, b;
  for (int i = 0; i < 5; ++i) {
    std::string za = IdArticle("z" + std::to_string(i), "zoo.animals", 400);
    std::string ab = IdArticle("a" + std::to_string(i), "alt.binaries", 400);
    to_z["z" + std::to_string(i)] = za;
    to_a["a" + std::to_string(i)] = ab;
    a += za;
    b += ab;
  }
  dir.Write("a.Bag", a);
  dir.Write("b.Bag", b);
  RunResult r = RunMorvex({{"?.BAG", "1"}, dir.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.ListFiles(), "a.Bag z.Bag");
  EXPECT_EQ(dir.Read("a.Bag"), b);
  EXPECT_EQ(dir.Read("z.Bag"), a);
}

// A writer that opens the bag while the run holds its lease breaks the
// lease; the break is a signal, which must not end the run. The writer's
// open waits until the run lets go, at its next article, and its article is
// split too.
TEST(Writers, ALeaseBreakDoesNotEndTheRun) {
  TempDir dir;
  IdTexts once;
  dir.Write("in/news1.bag", IdBag("a", 2000, &once));
  std::string added = IdArticle("added", "sci.space", 700);
  once["added"] = added;
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.pause_at = {500};
  Writer writer;
  RunResult r = RunMorvex(options, [&](pid_t, int) {
    writer.Start(dir / "in/news1.bag", O_APPEND, {added});
    EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag"));
  });
  EXPECT_EQ(writer.Join(), 1);
  EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// A writer that opens the bag during its split and keeps it open beyond the
// writer bound (10 s) makes the run leave that bag for a later run, not
// erased: what its split had copied is taken back from the output bags, the
// run goes on with the next bag, and the later run copies each article once.
TEST(Writers, AWriterThatOutlastsTheBoundLeavesTheBagWithNothingOfItCopied) {
  TempDir dir;
  IdTexts first, second;
  const std::string bag = IdBag("a", 40, &first);
  dir.Write("in/news1.bag", bag);
  dir.Write("in/news2.bag", IdBag("b", 20, &second));
  const std::string added = IdArticle("added", "sci.space", 700);
  RunOptions options{{"in/news?.bag", "3"}, dir.path()};
  options.pause_at = {20};
  Writer writer;
  RunResult r = RunMorvex(options, [&](pid_t, int) {
    writer.Start(dir / "in/news1.bag", O_APPEND, {added}, {}, true);
    EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag"));
  });
  writer.Release();
  EXPECT_EQ(writer.Join(), 1);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Left for a later run: still being written"), std::string::npos) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "news1.bag");
  EXPECT_EQ(dir.Read("in/news1.bag"), bag + added) << "the bag stays as its writer left it";
  TempDir aside;  // the bag left, out of the count of the output bags
  fs::rename(dir / "in/news1.bag", aside / "news1.bag");
  EXPECT_EQ(CheckIds(dir.path(), second), "") << "nothing of the bag left is in the output bags";
  fs::rename(aside / "news1.bag", dir / "in/news1.bag");

  RunResult again = RunMorvex({{"in/news?.bag", "3"}, dir.path()});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  IdTexts all = second;
  all.insert(first.begin(), first.end());
  all["added"] = added;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), all), "");
}

// A run killed between the move aside of an erase and its unlink leaves the
// bag under a hidden name that names that run; the next run puts it back
// under its own name before its search, and splits it.
TEST(Writers, ABagLeftAsideByAKilledRunIsPutBackAndSplit) {
  TempDir dir;
  IdTexts once;
  const std::string aside = ".news1.bag.morvex-" + std::string(32, 'f') + "-1-2-3-0";
  dir.Write("in/" + aside, IdBag("one", 40, &once));
  dir.Write("in/news2.bag", IdBag("two", 40, &once));
  RunResult r = RunMorvex({{"in/news?.bag", "3"}, dir.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Processing: in/news1.bag"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.Exists("in/" + aside));
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// Without a lease (a bag of another user, for a run without CAP_LEASE) the
// bag's facts tell of its writers. An article half written at the bag's end
// is not taken while the bag changes: the run reads it again once the bag
// has been quiet for 2 s, here after the writer has added its second half.
TEST(Writers, WithoutALeaseAHalfWrittenArticleAtTheEndWaitsForItsRest) {
  if (std::string why = AsNobody::WhyNot(); !why.empty()) GTEST_SKIP() << why;
  AsNobody nobody;
  TempDir dir;
  IdTexts once;
  std::string torn = IdArticle("torn", "sci.space", 2000);
  once["torn"] = torn;
  dir.Write("in/news1.bag", IdBag("a", 20, &once) + torn.substr(0, 1000));
  ASSERT_NO_FATAL_FAILURE(BagsOfAnotherUser(dir, {"in/news1.bag"}));
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.shell = nobody.Shell();
  // 21: the read of the half article at the end; 22: its read again.
  options.pause_at = {21, 22};
  RunResult r = RunMorvex(options, [&](pid_t, int pause) {
    const std::string bag = (dir / "in/news1.bag").string();
    if (pause == 1) {
      // The writer is at it: the bag has just changed.
      ASSERT_EQ(utimensat(AT_FDCWD, bag.c_str(), nullptr, 0), 0);
    } else {
      std::ofstream(bag, std::ios::app) << torn.substr(1000);
    }
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 2) << "the half article was taken as it stood";
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// Without a lease, an article at the bag's end whose byte count confirms
// that end is whole whatever its writer does next: it is taken at once,
// though the bag has just changed, and never read again.
TEST(Writers, WithoutALeaseAnArticleThatItsCountEndsIsTakenAtOnce) {
  if (std::string why = AsNobody::WhyNot(); !why.empty()) GTEST_SKIP() << why;
  AsNobody nobody;
  TempDir dir;
  IdTexts once;
  std::string counted = CountedArticle("sci.space", "Message-ID: <counted@test>\n\nbody\n");
  once["counted"] = counted;
  dir.Write("in/news1.bag", IdBag("a", 20, &once) + counted);
  ASSERT_NO_FATAL_FAILURE(BagsOfAnotherUser(dir, {"in/news1.bag"}));
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.shell = nobody.Shell();
  options.pause_at = {21, 22};  // the counted article's read, and a read again
  RunResult r = RunMorvex(options, [&](pid_t, int) {
    utimensat(AT_FDCWD, (dir / "in/news1.bag").c_str(), nullptr, 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 1) << "the counted article was read again";
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_NE(dir.Read("ss.Bag").find(counted), std::string::npos);
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// A bag that another program has open for writing when the run reaches it
// is left for a later run, which splits it once the writer is done. It is
// let go at once: while the run splits the next bag, a feeder that locks
// can take it.
TEST(Writers, ABagOpenForWritingIsLeftForALaterRun) {
  TempDir dir;
  IdTexts once;
  std::string first = IdBag("one", 50, &once);
  dir.Write("in/news1.bag", first);
  dir.Write("in/news2.bag", IdBag("two", 50, &once));
  int fd = open((dir / "in/news1.bag").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  RunOptions options{{"in/news?.bag", "3"}, dir.path()};
  options.pause_at = {1};  // news2.bag's first article
  RunResult r = RunMorvex(options, [&](pid_t, int) {
    int feeder = open((dir / "in/news1.bag").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_GE(feeder, 0);
    EXPECT_EQ(flock(feeder, LOCK_EX | LOCK_NB), 0) << "the run still holds the bag it left";
    close(feeder);
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 1);
  EXPECT_NE(r.err.find("Processing: in/news1.bag\nLeft for a later run: another program has it "
                       "open for writing\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "news1.bag");
  EXPECT_EQ(dir.Read("in/news1.bag"), first);
  std::string more = IdArticle("more", "misc.test", 500);
  once["more"] = more;
  EXPECT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  close(fd);
  EXPECT_EQ(RunMorvex({{"in/news?.bag", "3"}, dir.path()}).exit_code, 0);
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// A feeder that locks opens the bag during its split: its open waits for
// the lease, and then its flock for the run's lock, so it can't write until
// the run lets go of the bag after its erase. The run does not wait for it
// to close the bag (it never would): the lease gone, the bag's facts tell of
// writers from then on, the split goes on, and the feeder's article, written
// once the bag is erased, is split in this run too.
TEST(Writers, AWriterThatWaitsForTheRunsLockDoesNotHoldUpTheSplit) {
  TempDir dir;
  IdTexts once;
  dir.Write("in/news1.bag", IdBag("a", 40, &once));
  std::string added = IdArticle("added", "sci.space", 700);
  once["added"] = added;
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.pause_at = {20};
  Writer writer;
  RunResult r = RunMorvex(options, [&](pid_t, int) {
    writer.Start(dir / "in/news1.bag", O_APPEND, {added}, {}, false, true);
    EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag"));
  });
  EXPECT_EQ(writer.Join(), 1);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Left for a later run"), std::string::npos) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// The article that ends the bag is half written; its writer appends the
// rest, its open waiting for the lease, while the run reads the first half.
// The run takes that article for one still on its way in, waits for the
// writer and reads it again from its start: whole and once, and the bag is
// not taken for a rewritten one, also when that article is its first.
TEST(Writers, AnArticleHalfWrittenAtTheEndIsReadAgainWholeOnceItsWriterIsDone) {
  for (int before : {0, 20}) {
    TempDir dir;
    IdTexts once;
    std::string torn = IdArticle("torn", "sci.space", 2000);
    once["torn"] = torn;
    dir.Write("in/news1.bag", IdBag("a", before, &once) + torn.substr(0, 1000));
    RunOptions options{{"in/news1.bag", "3"}, dir.path()};
    options.pause_at = {before + 1};  // the read of the half article
    Writer writer;
    RunResult r = RunMorvex(options, [&](pid_t, int) {
      writer.Start(dir / "in/news1.bag", O_APPEND, {torn.substr(1000)});
      EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag")) << before;
    });
    EXPECT_EQ(writer.Join(), 1) << before;
    EXPECT_EQ(r.exit_code, 0) << before << r.err;
    EXPECT_EQ(r.pauses, 1) << before;
    EXPECT_EQ(r.err.find("Rewritten meanwhile"), std::string::npos) << before << r.err;
    EXPECT_EQ(dir.ListFiles("in"), "") << before;
    EXPECT_EQ(CheckIds(dir.path(), once), "") << before;
  }
}

// An article appended to a bag that waits, split, while the next bag is
// split: the settle splits it from where the bag's split ended, once, under
// a "Processing: " line of its own. Whether the bag still holds what was
// split is told from its own bytes, whatever the next bag ended in.
TEST(Writers, AnArticleAppendedWhileTheBagWaitsIsSplitOnceUnderItsOwnLine) {
  TempDir dir;
  IdTexts once;
  dir.Write("in/news1.bag", IdBag("a", 20, &once));
  std::string last = IdArticle("last", "zoo.animals", 900);
  std::fill(last.end() - 600, last.end() - 1, 'z');
  once["last"] = last;
  dir.Write("in/news2.bag", IdBag("b", 20, &once) + last);
  std::string added = IdArticle("added", "sci.space", 700);
  once["added"] = added;
  RunOptions options{{"in/news?.bag", "3"}, dir.path()};
  options.pause_at = {21};  // news2.bag's first article: news1.bag waits
  Writer writer;
  RunResult r = RunMorvex(options, [&](pid_t, int) {
    writer.Start(dir / "in/news1.bag", O_APPEND, {added});
    EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag"));
  });
  EXPECT_EQ(writer.Join(), 1);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Rewritten meanwhile"), std::string::npos) << r.err;
  const std::string line = "Processing: in/news1.bag\n";
  std::size_t first = r.err.find(line);
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(line, first + line.size()), std::string::npos)
      << "no line for the split of the added article: " << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// Without a lease, a bag rewritten to the same size while it waits for its
// settle is told by its facts (its mtime and ctime moved): the new content
// is split from its start before the bag is erased, never erased unsplit.
TEST(Writers, WithoutALeaseABagRewrittenWhileItWaitsIsSplitAgain) {
  if (std::string why = AsNobody::WhyNot(); !why.empty()) GTEST_SKIP() << why;
  AsNobody nobody;
  TempDir dir;
  IdTexts once;
  dir.Write("in/news1.bag", IdBag("old", 20, &once));
  dir.Write("in/news2.bag", IdBag("two", 20, &once));
  const std::string content = IdBag("new", 20, &once);
  ASSERT_EQ(content.size(), dir.Read("in/news1.bag").size());
  ASSERT_NO_FATAL_FAILURE(BagsOfAnotherUser(dir, {"in/news1.bag", "in/news2.bag"}));
  // Last changed a minute ago: each bag's end is sure at once, and no
  // article is read twice.
  struct timespec past[2];
  clock_gettime(CLOCK_REALTIME, &past[0]);
  past[0].tv_sec -= 60;
  past[1] = past[0];
  for (const char* bag : {"in/news1.bag", "in/news2.bag"}) {
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / bag).c_str(), past, 0), 0) << bag;
  }
  RunOptions options{{"in/news?.bag", "3"}, dir.path()};
  options.shell = nobody.Shell();
  options.pause_at = {21};  // news2.bag's first article: news1.bag waits
  RunResult r = RunMorvex(options, [&](pid_t, int) { dir.Write("in/news1.bag", content); });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 1);
  EXPECT_NE(r.err.find("Rewritten meanwhile: split again from its start"), std::string::npos)
      << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// Sets the bag's mtime `seconds` back; its ctime stays now.
void ChangedAgo(const fs::path& bag, int seconds) {
  struct timespec past[2];
  clock_gettime(CLOCK_REALTIME, &past[0]);
  past[0].tv_sec -= seconds;
  past[1] = past[0];
  ASSERT_EQ(utimensat(AT_FDCWD, bag.c_str(), past, 0), 0) << bag;
}

// Without a lease, a writer cuts the bag short while the run is at the
// first chunk of a long counted article, keeping more than the chunk: the
// count no longer holds, and a marker that the article quotes just past
// the chunk ends it, a few bytes later. The bag still holds all that was
// split: the split goes on from there, with nothing of it copied twice.
TEST(Writers, WithoutALeaseABagCutShortInALongArticleGoesOnWhereItsSplitIs) {
  if (std::string why = AsNobody::WhyNot(); !why.empty()) GTEST_SKIP() << why;
  AsNobody nobody;
  TempDir dir;
  std::string article = CountedIdArticle("sci.space", "long", 40000);
  constexpr std::size_t kQuote = 32100, kCut = 32600;
  article.replace(kQuote, 30, "x#! rnews\nNewsgroups: alt.cut\n");
  dir.Write("in/news1.bag", article + IdArticle("next", "sci.space", 600));
  ASSERT_NO_FATAL_FAILURE(BagsOfAnotherUser(dir, {"in/news1.bag"}));
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.shell = nobody.Shell();
  options.pause_point = "open";
  options.pause_at = {1};  // the open of ss.Bag for the article's first chunk
  // Quiet at once from there on: the cut is 3 s old by the run's clock.
  options.env = {"MORVEX_PAUSE_PATH=ss.Bag", "MORVEX_PAUSE_AHEAD_MS=3000",
                 "MORVEX_PAUSE_AHEAD_WALL=1"};
  RunResult r = RunMorvex(
      options, [&](pid_t, int) { ASSERT_EQ(truncate((dir / "in/news1.bag").c_str(), kCut), 0); });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 1);
  EXPECT_EQ(r.err.find("Rewritten meanwhile"), std::string::npos) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(dir.ListFiles(), "ac.Bag ss.Bag");
  EXPECT_TRUE(dir.Read("ss.Bag") == article.substr(0, kQuote + 1));
  EXPECT_TRUE(dir.Read("ac.Bag") == article.substr(kQuote + 1, kCut - kQuote - 1));
}

// A shell feeder's `echo "#! rnews N" >> bag; cat art >> bag`: between the
// two no one has the bag open, and its last article is a marker line alone.
// That is never an article on its own: the run waits for the rest, and
// here, at its look again (the second pause), the rest comes, by a writer
// that breaks the lease, or (without a lease) by a plain append.
TEST(Writers, AMarkerLineAloneAtTheEndWaitsForItsArticle) {
  for (bool leased : {true, false}) {
    const char* context = leased ? "with a lease" : "without a lease";
    std::string why = AsNobody::WhyNot();
    if (!leased && !why.empty()) continue;
    std::optional<AsNobody> nobody;
    if (!leased) nobody.emplace();
    TempDir dir;
    IdTexts once;
    const std::string late = IdArticle("late", "sci.space", 600);
    once["late"] = late;
    const std::size_t line = late.find('\n') + 1;
    dir.Write("in/news1.bag", IdBag("a", 5, &once) + late.substr(0, line));
    if (!leased) {
      ASSERT_NO_FATAL_FAILURE(BagsOfAnotherUser(dir, {"in/news1.bag"}));
    }
    RunOptions options{{"in/news1.bag", "3"}, dir.path()};
    if (!leased) options.shell = nobody->Shell();
    options.pause_at = {6, 7};  // the marker line's read, and its read again
    Writer writer;
    RunResult r = RunMorvex(options, [&](pid_t, int pause) {
      if (pause == 1) return;
      if (!leased) {
        std::ofstream(dir / "in/news1.bag", std::ios::app) << late.substr(line);
        return;
      }
      writer.Start(dir / "in/news1.bag", O_APPEND, {late.substr(line)});
      EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag")) << context;
    });
    if (leased) {
      EXPECT_EQ(writer.Join(), 1) << context;
    }
    EXPECT_EQ(r.exit_code, 0) << context << r.err;
    EXPECT_EQ(r.pauses, 2) << context << ": the marker line was taken as it stood";
    EXPECT_EQ(r.err.find("Can't Find"), std::string::npos) << context << r.err;
    EXPECT_EQ(dir.ListFiles("in"), "") << context;
    EXPECT_EQ(CheckIds(dir.path(), once), "") << context;
  }
}

// An article whose count ends 8 bytes before the bag's end, past the
// buffer's, where a writer has got as far as "#! rnews" of the next: that
// marker confirms the count (one read of the bag past the buffer), so a
// marker that the article quotes starts nothing, and the torn marker is
// read again once its writer is done.
TEST(Writers, AMarkerTornBeforeItsCountConfirmsTheCountBeforeIt) {
  TempDir dir;
  IdTexts once;
  std::string quoting = CountedIdArticle("sci.space", "quoting", 32764);
  quoting.replace(16000, 9, "x#! rnews");
  const std::string late = IdArticle("late", "sci.space", 600);
  once["quoting"] = quoting;
  once["late"] = late;
  dir.Write("in/news1.bag", quoting + late.substr(0, 8));
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.pause_at = {2, 3};  // the torn marker's read, and its read again
  Writer writer;
  RunResult r = RunMorvex(options, [&](pid_t, int pause) {
    if (pause == 2) return;
    writer.Start(dir / "in/news1.bag", O_APPEND, {late.substr(8)});
    EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag"));
  });
  EXPECT_EQ(writer.Join(), 1);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 2) << "the torn marker was taken as it stood";
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// A break (SIGTERM) while the run waits for the article of a marker line
// alone ends that wait at once: the article is not read again, the run ends
// as at any break, and nothing of the bag is copied.
TEST(Writers, ABreakEndsTheWaitForAnArticleAtOnce) {
  TempDir dir;
  IdTexts once;
  const std::string late = IdArticle("late", "sci.space", 600);
  const std::string bag = IdBag("a", 5, &once) + late.substr(0, late.find('\n') + 1);
  dir.Write("in/news1.bag", bag);
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.pause_at = {6, 7};  // the marker line's read, and a read again
  RunResult r = RunMorvex(options, [&](pid_t pid, int) { kill(pid, SIGTERM); });
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_EQ(r.pauses, 1) << "the wait went on after the break";
  EXPECT_EQ(dir.Read("in/news1.bag"), bag);
  TempDir aside;
  fs::rename(dir / "in/news1.bag", aside / "news1.bag");
  EXPECT_EQ(CheckIds(dir.path(), {}), "") << "nothing of the bag is copied";
}

// Without a lease, a writer that stops in the middle of the last article
// for longer than the quiet time (the bag's mtime 3 s back): the article is
// shorter than its count, so the bag is still being written. The run's
// clock passes the writer bound at the article's look again: the bag is
// left for a later run with nothing of it copied, and the rerun, once the
// rest is written, copies each article once.
TEST(Writers, WithoutALeaseAWriterStoppedInsideACountedArticleLeavesTheBag) {
  if (std::string why = AsNobody::WhyNot(); !why.empty()) GTEST_SKIP() << why;
  AsNobody nobody;
  TempDir dir;
  IdTexts first, rest;
  const std::string torn = IdArticle("torn", "sci.space", 2000);
  const std::string bag = IdBag("a", 2, &first) + torn.substr(0, 900);
  dir.Write("in/news1.bag", bag);
  dir.Write("in/news2.bag", IdBag("b", 5, &rest));
  ASSERT_NO_FATAL_FAILURE(BagsOfAnotherUser(dir, {"in/news1.bag", "in/news2.bag"}));
  ASSERT_NO_FATAL_FAILURE(ChangedAgo(dir / "in/news1.bag", 3));
  RunOptions options{{"in/news?.bag", "3"}, dir.path()};
  options.shell = nobody.Shell();
  options.pause_at = {4};  // the half article's read again
  options.env = {"MORVEX_PAUSE_AHEAD_MS=10100"};
  RunResult r = RunMorvex(options, [&](pid_t, int) {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 1) << "the half article was taken as it stood";
  EXPECT_NE(r.err.find("Left for a later run: still being written"), std::string::npos) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "news1.bag");
  EXPECT_EQ(dir.Read("in/news1.bag"), bag);
  TempDir aside;  // the bag left, out of the count of the output bags
  fs::rename(dir / "in/news1.bag", aside / "news1.bag");
  EXPECT_EQ(CheckIds(dir.path(), rest), "") << "nothing of the bag left is in the output bags";
  fs::rename(aside / "news1.bag", dir / "in/news1.bag");

  std::ofstream(dir / "in/news1.bag", std::ios::app) << torn.substr(900);
  RunOptions again_options{{"in/news?.bag", "3"}, dir.path()};
  again_options.shell = nobody.Shell();
  RunResult again = RunMorvex(again_options);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  IdTexts all = rest;
  all.insert(first.begin(), first.end());
  all["torn"] = torn;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), all), "");
}

// A last count too large for what the bag holds, and no writer to come. On
// a bag no one changed for a minute (the run's time of day 61 s ahead from
// the article's read on) the count is wrong: the article runs to the bag's
// end, as any article without a count, and the run ends well. On a bag
// changed just now it may be on its way: the run's clock passes the writer
// bound at the article's look again, and the bag is left for a later run
// with nothing of it copied.
TEST(Writers, ACountTooLargeAtTheEndIsWrongOnlyOnAStaleBag) {
  for (bool stale : {true, false}) {
    const char* context = stale ? "stale" : "changed just now";
    TempDir dir;
    IdTexts first;
    std::string wrong = CountedArticle("sci.space", "Message-ID: <wrong@test>\n\nbody\n");
    const std::size_t digits = wrong.find('\n');
    wrong.replace(9, digits - 9, std::to_string(std::stoi(wrong.substr(9, digits - 9)) + 100));
    const std::string bag = IdBag("a", 3, &first) + wrong;
    dir.Write("in/news1.bag", bag);
    RunOptions options{{"in/news1.bag", "3"}, dir.path()};
    if (stale) {
      options.pause_at = {4};  // the article's read
      options.env = {"MORVEX_PAUSE_AHEAD_MS=61000", "MORVEX_PAUSE_AHEAD_WALL=1"};
    } else {
      options.pause_at = {4, 5};  // its read and its read again
      options.env = {"MORVEX_PAUSE_AHEAD_MS=0,10100"};
    }
    RunResult r = RunMorvex(options, [&](pid_t, int) {});
    EXPECT_EQ(r.exit_code, 0) << context << r.err;
    EXPECT_EQ(r.pauses, static_cast<int>(options.pause_at.size())) << context;
    if (stale) {
      IdTexts all = first;
      all["wrong"] = wrong;
      EXPECT_EQ(dir.ListFiles("in"), "") << context;
      EXPECT_EQ(CheckIds(dir.path(), all), "") << context;
      continue;
    }
    EXPECT_NE(r.err.find("Left for a later run: still being written"), std::string::npos)
        << context << r.err;
    EXPECT_EQ(dir.ListFiles("in"), "news1.bag") << context;
    EXPECT_EQ(dir.Read("in/news1.bag"), bag) << context;
    TempDir aside;
    fs::rename(dir / "in/news1.bag", aside / "news1.bag");
    EXPECT_EQ(CheckIds(dir.path(), {}), "") << context << ": nothing of the bag is copied";
  }
}

}  // namespace
