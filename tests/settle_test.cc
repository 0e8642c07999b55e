// The settle room in whole runs: what a break, a fatal error or a stop
// during a run leaves in the input and output bags. Articles are counted by
// their Message-ID: whole, and how often.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bag_writer.h"
#include "tests/support/bags.h"
#include "tests/support/fail_env.h"
#include "tests/support/id_count.h"
#include "tests/support/pause_channel.h"
#include "tests/support/pty_screen.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char* const kGroups[] = {"alt.rec.music", "sci.space", "comp.lang.c"};

std::string IdArticleIn(const std::string& id, const std::string& group, int n) {
  std::string text = Article(group, 300 + static_cast<std::size_t>(n % 5) * 61);
  text.replace(text.find("Subject: test"), 13, "Message-ID: <" + id + "@test>");
  return text;
}

std::string IdArticle(const std::string& id, int n) { return IdArticleIn(id, kGroups[n % 3], n); }

// `count` articles with Message-IDs `prefix`0, `prefix`1, ..., noted in `all`.
std::string IdBag(const std::string& prefix, int count, std::map<std::string, std::string>* all) {
  std::string bag;
  for (int i = 0; i < count; ++i) {
    std::string id = prefix + std::to_string(i);
    std::string text = IdArticle(id, i);
    (*all)[id] = text;
    bag += text;
  }
  return bag;
}

void Append(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// How often each article stands in the regular files directly in `dir`;
// every article there must be whole and known.
std::map<std::string, int> CountIn(const TempDir& dir, const std::string& sub,
                                   const std::map<std::string, std::string>& all) {
  std::string problems;
  std::map<std::string, int> seen = CountIds(dir / sub, all, &problems, CountDepth::kTop);
  EXPECT_EQ(problems, "");
  return seen;
}

// A break while the settle at the end of the search splits articles that
// were appended to a waiting bag: the run stops at the next article, and the
// flush and the erase of the other bag are still done; the grown bag stays,
// and what this split of it copied is taken back. What its first split
// copied stays, and the record tells the rerun so: it splits only what was
// added.
TEST(Settle, ABreakWhileAddedArticlesAreSplitFinishesTheOtherBags) {
  TempDir dir;
  std::map<std::string, std::string> all;
  const std::string first = IdBag("a", 10, &all);
  dir.Write("in/news1.bag", first);
  dir.Write("in/news2.bag", IdBag("b", 10, &all));
  std::map<std::string, std::string> added_ids;
  const std::string added = IdBag("c", 5, &added_ids);
  all.insert(added_ids.begin(), added_ids.end());
  RunOptions options{{"in/news?.bag", "3"}, dir.path()};
  // Article 11 is the first of news2.bag, while news1.bag waits; articles 21
  // on are those appended to news1.bag, split by the settle.
  options.pause_at = {11, 23};
  Writer writer;  // its open waits while the run holds the bag's lease
  RunResult r = RunMorvex(options, [&](pid_t pid, int pause) {
    if (pause == 1) {
      writer.Start(dir / "in/news1.bag", O_APPEND, {added});
      EXPECT_TRUE(AwaitWriterInOrWaiting(writer, dir / "in/news1.bag"));
    }
    if (pause == 2) kill(pid, SIGINT);
  });
  EXPECT_EQ(r.pauses, 2);
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "news1.bag");
  EXPECT_EQ(dir.Read("in/news1.bag"), first + added) << "the bag in hand stays as it is";
  std::map<std::string, int> seen = CountIn(dir, "", all);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(seen["b" + std::to_string(i)], 1) << "b" << i << ": flushed and its bag erased";
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(seen["a" + std::to_string(i)], 1) << "a" << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(seen.count("c" + std::to_string(i)), 0u) << "c" << i;
  RunResult again = RunMorvex({{"in/news?.bag", "3"}, dir.path()});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  seen = CountIn(dir, "", all);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(seen["c" + std::to_string(i)], 1) << "c" << i;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(seen["a" + std::to_string(i)], 1) << "a" << i;
  EXPECT_EQ(dir.ListFiles("in"), "");
}

// Appends `text` to an output bag as another run does: under its lock.
void AppendLocked(const fs::path& bag, const std::string& text) {
  int fd = open(bag.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  EXPECT_GE(fd, 0);
  flock(fd, LOCK_EX);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// Ten articles in news1.bag (a0-a9) and ten in news2.bag (b0-b9), to three
// output bags: b0 and b3 go to arm.Bag, b1 and b4 to ss.Bag, b2 to clc.Bag.
struct TwoBags {
  explicit TwoBags(const TempDir& dir) {
    dir.Write("in/news1.bag", IdBag("a", 10, &all));
    second = IdBag("b", 10, &all);
    dir.Write("in/news2.bag", second);
  }
  std::map<std::string, std::string> all;
  std::string second;
};

void ExpectCounts(const std::map<std::string, int>& seen, const std::string& prefix, int count,
                  int expected, const std::string& context) {
  for (int i = 0; i < count; ++i) {
    std::string id = prefix + std::to_string(i);
    auto it = seen.find(id);
    EXPECT_EQ(it == seen.end() ? 0 : it->second, expected) << context << ": " << id;
  }
}

// The time bound: the first bag has waited five seconds when the second
// ends (the run's clock moves 5.1 s ahead as it goes on from a pause in the
// second), so both are flushed and erased then, before the third bag
// begins; 4.9 s ahead, they still wait then.
TEST(Settle, BagsThatWaitedFiveSecondsAreSettledAtTheEndOfABag) {
  for (const char* ahead : {"5100", "4900"}) {
    TempDir dir;
    std::map<std::string, std::string> all;
    for (int b = 1; b <= 3; ++b) {
      dir.Write("in/news" + std::to_string(b) + ".bag", IdBag("t" + std::to_string(b), 5, &all));
    }
    RunOptions options{{"in/news?.bag", "3"}, dir.path()};
    options.pause_at = {6, 11};  // the first articles of the second and third bags
    options.env = {std::string("MORVEX_PAUSE_AHEAD_MS=") + ahead + ",0"};
    std::string left_at_third;
    RunResult r = RunMorvex(options, [&](pid_t, int pause) {
      if (pause == 2) left_at_third = dir.ListFiles("in");
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(left_at_third, ahead[0] == '5' ? "news3.bag" : "news1.bag news2.bag news3.bag")
        << ahead;
    EXPECT_EQ(dir.ListFiles("in"), "");
  }
}

// A fatal error in the middle of a bag: the bag stays, nothing it gave is
// left in the output bags, and a rerun (once the bag is mended) copies every
// article once.
TEST(TakeBack, AFatalErrorInTheMiddleOfABagLeavesNothingOfIt) {
  TempDir dir;
  TwoBags bags(dir);
  // An article without a header at its end ends the run there.
  const std::string damaged = bags.second + "#! rnews 5\nnone\n";
  dir.Write("in/news2.bag", damaged);
  RunResult r = RunMorvex({{"in/news?.bag", "3"}, dir.path()});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("ERROR: Can't Find \"Newsgroups: \" for this message!"), std::string::npos);
  EXPECT_EQ(r.err.find(" stay in "), std::string::npos) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "news2.bag");
  EXPECT_EQ(dir.Read("in/news2.bag"), damaged);
  std::map<std::string, int> seen = CountIn(dir, "", bags.all);
  ExpectCounts(seen, "a", 10, 1, "fatal error");
  ExpectCounts(seen, "b", 10, 0, "fatal error");
  dir.Write("in/news2.bag", bags.second);
  RunResult again = RunMorvex({{"in/news?.bag", "3"}, dir.path()});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  seen = CountIn(dir, "", bags.all);
  ExpectCounts(seen, "a", 10, 1, "rerun");
  ExpectCounts(seen, "b", 10, 1, "rerun");
}

// Ctrl-C, or SIGTERM, at the fifth article of the second bag.
TEST(TakeBack, ABreakOrAStopInTheMiddleOfABagLeavesNothingOfIt) {
  for (bool typed : {true, false}) {
    const std::string context = typed ? "Ctrl-C" : "SIGTERM";
    TempDir dir;
    TwoBags bags(dir);
    PtyScreen screen(25, 80);
    RunOptions options{{"in/news?.bag", "3"}, dir.path()};
    options.pause_at = {15};
    RunResult r = screen.Run(options, {}, [&](PtyScreen& s, int) {
      if (typed) {
        s.TypeInterrupt();
      } else {
        s.Signal(SIGTERM);
      }
    });
    EXPECT_EQ(r.exit_code, 255) << context;
    EXPECT_EQ(dir.ListFiles("in"), "news2.bag") << context;
    EXPECT_EQ(dir.Read("in/news2.bag"), bags.second) << context;
    std::map<std::string, int> seen = CountIn(dir, "", bags.all);
    ExpectCounts(seen, "a", 10, 1, context);
    ExpectCounts(seen, "b", 10, 0, context);
    RunResult again = RunMorvex({{"in/news?.bag", "3"}, dir.path()});
    EXPECT_EQ(again.exit_code, 0) << context << again.err;
    seen = CountIn(dir, "", bags.all);
    ExpectCounts(seen, "a", 10, 1, context + ", rerun");
    ExpectCounts(seen, "b", 10, 1, context + ", rerun");
  }
}

// Another run appends to arm.Bag while the second bag is split (between two
// of its articles there, or after them): its article is never cut, and what
// arm.Bag holds of the second bag stays, said in the window; the other
// output bags are cut back.
TEST(TakeBack, AnArticleAnotherRunAppendedAfterOursIsKept) {
  for (int at : {13, 15}) {
    const std::string context = "appended at article " + std::to_string(at);
    TempDir dir;
    TwoBags bags(dir);
    std::map<std::string, std::string> theirs;
    const std::string other = IdBag("z", 1, &theirs);  // to arm.Bag
    bags.all.insert(theirs.begin(), theirs.end());
    RunOptions options{{"in/news?.bag", "3"}, dir.path()};
    // Article 13 is b2, with b0 in arm.Bag; 15 is b4, with b0 and b3 there.
    options.pause_at = at == 15 ? std::vector<int>{15} : std::vector<int>{at, 15};
    RunResult r = RunMorvex(options, [&](pid_t pid, int pause) {
      if (pause == 1) AppendLocked(dir / "arm.Bag", other);
      if (static_cast<std::size_t>(pause) == options.pause_at.size()) kill(pid, SIGINT);
    });
    EXPECT_EQ(r.exit_code, 255) << context << r.err;
    EXPECT_NE(r.err.find("Articles of in/news2.bag stay in \"arm.Bag\"\n"), std::string::npos)
        << context << ": " << r.err;
    EXPECT_EQ(r.err.find("stay in \"ss.Bag\""), std::string::npos) << context;
    EXPECT_EQ(r.err.find("stay in \"clc.Bag\""), std::string::npos) << context;
    std::map<std::string, int> seen = CountIn(dir, "", bags.all);
    EXPECT_EQ(seen["z0"], 1) << context;
    EXPECT_EQ(seen["b0"], 1) << context;
    EXPECT_EQ(seen["b3"], 1) << context;
    for (const char* id : {"b1", "b2", "b4"}) EXPECT_EQ(seen.count(id), 0u) << context << id;
    RunResult again = RunMorvex({{"in/news?.bag", "3"}, dir.path()});
    EXPECT_EQ(again.exit_code, 0) << context << again.err;
    seen = CountIn(dir, "", bags.all);
    EXPECT_EQ(seen["z0"], 1) << context;
    EXPECT_EQ(seen["b0"], 2) << context << ": kept, and copied again";
    EXPECT_EQ(seen["b3"], 2) << context;
    for (const char* id : {"b1", "b2", "b4", "b5", "b9"}) EXPECT_EQ(seen[id], 1) << context << id;
  }
}

// A file renamed over the bag in hand: the bag that was split has no name
// left, and a rerun would not split it again, so what it gave stays.
TEST(TakeBack, TheCopyOfABagWithoutANameIsKept) {
  TempDir dir;
  TwoBags bags(dir);
  std::map<std::string, std::string> fresh_ids;
  const std::string fresh = IdBag("f", 3, &fresh_ids);
  bags.all.insert(fresh_ids.begin(), fresh_ids.end());
  dir.Write("in/tmp.new", fresh);
  RunOptions options{{"in/news?.bag", "3"}, dir.path()};
  options.pause_at = {15};
  RunResult r = RunMorvex(options, [&](pid_t pid, int) {
    ASSERT_EQ(rename((dir / "in/tmp.new").c_str(), (dir / "in/news2.bag").c_str()), 0);
    kill(pid, SIGINT);
  });
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_EQ(r.err.find(" stay in "), std::string::npos) << r.err;
  EXPECT_EQ(dir.Read("in/news2.bag"), fresh);
  std::map<std::string, int> seen = CountIn(dir, "", bags.all);
  // b4 was in hand at the rename: it went out whole before the break.
  ExpectCounts(seen, "b", 5, 1, "renamed");
  ExpectCounts(CountIn(dir, "in", bags.all), "f", 3, 1, "renamed");  // in the new bag
}

// The order of the system calls on the way out of a broken-off split, as
// strace sees them: each output bag cut back (after a failed write, or to
// take back what the bag in hand gave) is flushed after its cut, before the
// run ends. The failed write is the second chunk of a long article to a bag
// that this run creates: its first article since the last flush.
TEST(TakeBack, EveryBagCutBackIsFlushedAfterItsCut) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  // Under the sanitizers strace sees writes that the counting library does
  // not, so the numbering of the writes would not match.
  if (!std::string(MORVEX_PRELOAD_FIRST).empty()) GTEST_SKIP() << "not under the sanitizers";
  TempDir dir;
  std::map<std::string, std::string> all;
  const std::string small = IdBag("a", 1, &all);  // to arm.Bag
  std::string big = Article("sci.space", 100000);
  dir.Write("in/news1.bag", small + big);
  auto trace = [&](const std::string& env, const std::string& log) {
    std::string command = "cd '" + dir.path().string() + "' && " + env + " " + FlushEachInTurn() +
                          " setsid strace -f -y -o '" + log +
                          "' -e trace=write,ftruncate,fdatasync,fsync,unlink '" + MorvexBinary() +
                          "' in/news1.bag 3 </dev/null >/dev/null 2>'" + log + ".err'";
    return system(command.c_str());
  };
  // The writes of a clean run, in order: the one that fails is the second
  // to ss.Bag.
  TempDir clean;
  clean.Write("in/news1.bag", small + big);
  std::string clean_log = (clean / "trace").string();
  // The pause library counts the calls that pass the point, pausing at none.
  std::string count_env = " MORVEX_PAUSE_COUNT_FILE=" + (clean / "calls").string();
  for (const std::string& e : PauseEnv("posix/io/rw/write", {})) {
    std::size_t eq = e.find('=');
    count_env += " " + e.substr(0, eq + 1) + ShellQuote(e.substr(eq + 1));
  }
  std::string command = "cd '" + clean.path().string() + "' && " + count_env +
                        " setsid strace -f -y -o '" + clean_log + "' -e trace=write '" +
                        MorvexBinary() + "' in/news1.bag 3 </dev/null >/dev/null 2>/dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  int writes = 0, nth = 0, to_ss = 0;
  std::istringstream clean_in(clean.Read("trace"));
  for (std::string line; std::getline(clean_in, line);) {
    if (line.find(" write(") == std::string::npos) continue;
    ++writes;
    if (line.find("/ss.Bag>") != std::string::npos && ++to_ss == 2) nth = writes;
  }
  ASSERT_EQ(std::atoi(clean.Read("calls").c_str()), writes) << "libfiu counts what strace sees";
  ASSERT_GT(nth, 0) << clean.Read("trace");

  std::string env = std::string("LD_PRELOAD=") + MORVEX_PRELOAD_FIRST + MORVEX_FAIL_LIB + ":" +
                    MORVEX_FIU_POSIX_PRELOAD +
                    " MORVEX_FAIL_POINT=posix/io/rw/write MORVEX_FAIL_NTH=" + std::to_string(nth) +
                    " MORVEX_FAIL_ERRNO=" + std::to_string(ENOSPC);
  std::string log = (dir / "trace").string();
  EXPECT_EQ(WEXITSTATUS(trace(env, log)), 1);
  EXPECT_NE(dir.Read("trace.err").find("ERROR: Can't write to output file: \"ss.Bag\""),
            std::string::npos)
      << dir.Read("trace.err");
  EXPECT_EQ(dir.Read("ss.Bag"), "") << "cut back to where it began";
  EXPECT_EQ(dir.Read("arm.Bag"), "") << "taken back";
  EXPECT_EQ(dir.Read("in/news1.bag"), small + big);
  // The cuts and flushes of each bag, in order.
  std::map<std::string, std::vector<std::string>> events;
  std::istringstream in(dir.Read("trace"));
  for (std::string line; std::getline(in, line);) {
    for (const char* bag : {"arm.Bag", "ss.Bag"}) {
      if (line.find(std::string("/") + bag + ">") == std::string::npos) continue;
      if (line.find("ftruncate(") != std::string::npos) events[bag].push_back("cut");
      if (line.find("fdatasync(") != std::string::npos) events[bag].push_back("flush");
    }
  }
  for (const char* bag : {"arm.Bag", "ss.Bag"}) {
    std::vector<std::string>& e = events[bag];
    ASSERT_FALSE(e.empty()) << bag << dir.Read("trace");
    EXPECT_EQ(e.front(), "cut") << bag;
    EXPECT_EQ(e.back(), "flush") << bag << ": flushed after its cut";
  }
}

// With few descriptors the run settles each bag on its own and flushes
// early and often, and finishes: no error, every article once. The shell's
// own ulimit, headless and on a terminal (which takes one descriptor more).
TEST(FewHandles, EightAndTwelveDescriptorsFinish) {
  // The sanitizers' runtime takes descriptors of its own, and its checks
  // need one at moments when none is left.
  if (!std::string(MORVEX_PRELOAD_FIRST).empty()) GTEST_SKIP() << "not under the sanitizers";
  for (bool terminal : {false, true}) {
    for (int handles : {8, 12}) {
      const std::string context =
          std::to_string(handles) + (terminal ? " on a terminal" : " headless");
      TempDir dir;
      std::map<std::string, std::string> all;
      for (int b = 1; b <= 5; ++b) {
        dir.Write("in/news" + std::to_string(b) + ".bag",
                  IdBag("n" + std::to_string(b) + "-", 12, &all));
      }
      // A fourth and fifth output bag from one input bag: more than the
      // descriptors hold at once.
      for (const char* group : {"misc.test", "rec.arts.sf"}) {
        std::string id = std::string("x-") + group;
        all[id] = IdArticleIn(id, group, 0);
        Append(dir / "in/news3.bag", all[id]);
      }
      RunOptions options{{"in/news?.bag", "3"}, dir.path()};
      // Started as from a login shell, with the standard streams alone (the
      // test runner leaves descriptors of its own open).
      options.shell = "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n " +
                      std::to_string(handles) + " && exec \"$MORVEX\" \"$@\"";
      PtyScreen screen(25, 80);
      RunResult r = terminal ? screen.Run(options) : RunMorvex(options);
      EXPECT_EQ(r.exit_code, 0) << context << r.err;
      if (terminal) {
        EXPECT_EQ(screen.Rows(13, 25).find("ERROR"), std::string::npos) << context;
      } else {
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << context << r.err;
      }
      EXPECT_EQ(dir.ListFiles("in"), "") << context;
      std::map<std::string, int> seen = CountIn(dir, "", all);
      for (const auto& [id, text] : all) EXPECT_EQ(seen[id], 1) << context << ": " << id;
      EXPECT_EQ(dir.Read("mt.Bag"), all["x-misc.test"]) << context;
    }
  }
}

}  // namespace
