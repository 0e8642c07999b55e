// Output bags that a kill left ending inside an article: the next run cuts
// the killed run's appends back from its settle record before it appends,
// so that every output bag reads whole by its byte counts, as rnews reads
// it, and holds each article once. The cut article's input bag is still
// there, and the rerun copies it whole. A cut end that no record tells
// about is left as it is.
#include <signal.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/counted_bags.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::size_t kPage = 4096;

// SIGKILL before each write of a run whose first article, 100 000 bytes, is
// written in chunks of 32 000: some kills leave it cut in ss.Bag, behind the
// articles an earlier run put there or as the bag's only bytes. The rerun
// cuts it off and copies it whole.
TEST(CutArticle, KillBetweenTheChunksOfALargeArticle) {
  for (bool earlier : {true, false}) {
    std::vector<std::string> ids;
    std::string first = earlier ? SmallArticles("a", 12, &ids) : "";
    std::string second = CountedIdArticle("sci.space", "big", 100000);
    ids.push_back("big");
    second += SmallArticles("b", 6, &ids);
    auto lay = [&](const TempDir& dir) {
      if (earlier) {
        dir.Write("in/news1.bag", first);
        ASSERT_EQ(RunMorvex({{"in/news1.bag", "3"}, dir.path()}).exit_code, 0);
      }
      dir.Write("in/news2.bag", second);
    };
    // How many writes a whole run makes.
    TempDir clean;
    lay(clean);
    RunOptions counting{{"in/news2.bag", "3"}, clean.path()};
    counting.pause_point = "posix/io/rw/write";
    counting.pause_count_file = clean / "calls";
    ASSERT_EQ(RunMorvex(counting).exit_code, 0);
    int writes = std::atoi(clean.Read("calls").c_str());
    ASSERT_GE(writes, 4 + 6) << "four for the large article, one for each other";

    int cut = 0;
    for (int call = 1; call <= writes; ++call) {
      std::string context = std::string(earlier ? "after earlier articles" : "a new bag") +
                            ", kill before write " + std::to_string(call);
      TempDir dir;
      lay(dir);
      RunOptions options{{"in/news2.bag", "3"}, dir.path()};
      options.pause_point = "posix/io/rw/write";
      options.pause_at = {call};
      RunResult killed = RunMorvex(options, [](pid_t pid, int) { kill(pid, SIGKILL); });
      ASSERT_EQ(killed.signal, SIGKILL) << context;
      std::map<std::string, int> before;
      cut += ReadByCounts(dir.Read("ss.Bag"), &before).find("cut") != std::string::npos;
      RunResult rerun = RunMorvex({{"in/news2.bag", "3"}, dir.path()});
      EXPECT_EQ(rerun.exit_code, 0) << context << rerun.err;
      EXPECT_FALSE(dir.Exists("in/news2.bag")) << context;
      // A kill after the large article may leave small ones copied twice
      // (the bag in hand is split again): count the articles the rerun
      // must hold once only while the large one was in hand.
      if (before.count("big") == 0) ExpectEachOnceAndWhole(dir, ids, context);
    }
    EXPECT_EQ(cut, 3) << "kills after one, two and three chunks leave the article cut";
  }
}

// An output bag that ends inside an article which no settle record of an
// ended run tells about was not cut by this program (another program wrote
// it so, or it was copied in): the bag is left as it is, on whatever byte it
// ends, and the new articles follow it. A guess from the byte counts could
// take a whole article whose count is wrong for a cut one, and lose it.
TEST(CutArticle, ACutEndThatNoRecordTellsIsLeftAsItIs) {
  const std::string big = CountedIdArticle("sci.space", "big", 50000);
  const std::size_t line = big.find('\n') + 1;
  std::string uncounted;
  while (uncounted.size() < 6000) {
    uncounted += "#! rnews\nNewsgroups: sci.space\nSubject: old\n\nA body of a few words.\n";
  }
  const struct {
    const char* name;
    std::string tail;  // what follows the whole articles
  } cases[] = {
      {"inside the body", big.substr(0, 20000)},
      {"inside the marker", big.substr(0, 5)},
      {"inside the count", big.substr(0, line - 3)},
      {"right after the marker line", big.substr(0, line)},
      {"a marker line of 18 digits", "#! rnews " + std::string(18, '7')},
      {"without counts", uncounted + "#! rnews\nNewsgroups: sci.space\n\nA body that goes on"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> ids;
    std::string old = SmallArticles("a", 6, &ids);
    // On a page of the file, as a write broken off would end.
    const std::size_t pad = 400 + kPage - (old.size() + 400 + c.tail.size()) % kPage;
    old += CountedIdArticle("sci.space", "pad", pad) + c.tail;
    ASSERT_EQ(old.size() % kPage, 0u) << c.name;
    dir.Write("ss.Bag", old);
    std::vector<std::string> new_ids;
    const std::string input = SmallArticles("b", 6, &new_ids);
    dir.Write("in/news1.bag", input);
    RunResult r = RunMorvex({{"in/news1.bag", "3"}, dir.path()});
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    const std::string now = dir.Read("ss.Bag");
    ASSERT_GE(now.size(), old.size()) << c.name;
    EXPECT_TRUE(now.substr(0, old.size()) == old) << c.name << ": the old bytes are kept";
    std::map<std::string, int> seen;
    ReadByCounts(now.substr(old.size()), &seen);
    // One in three goes to arm.Bag.
    for (std::size_t i = 0; i < new_ids.size(); ++i) {
      EXPECT_EQ(seen[new_ids[i]], i % 3 ? 1 : 0) << c.name << ": " << new_ids[i];
    }
  }
}

// Appends read nothing of an output bag: where a bag ended when this run
// came to it is in the run's settle record, not in the bag's last bytes.
TEST(CutArticle, NoOutputBagIsReadBeforeAnAppend) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  std::vector<std::string> ids;
  std::string old = SmallArticles("a", 30, &ids);
  dir.Write("in/news1.bag", old);
  ASSERT_EQ(RunMorvex({{"in/news1.bag", "3"}, dir.path()}).exit_code, 0);
  ASSERT_TRUE(dir.Exists("ss.Bag") && dir.Exists("arm.Bag"));
  std::string more;
  for (int i = 0; i < 200; ++i) {
    std::string id = "b" + std::to_string(i);
    more += CountedIdArticle(i % 3   ? "sci.space"
                             : i % 2 ? "comp.lang.c"
                                     : "alt.rec.music",
                             id, 400);
    ids.push_back(id);
  }
  dir.Write("in/news2.bag", more);
  std::string log = (dir / "trace").string();
  std::string command = "cd '" + dir.path().string() + "' && setsid strace -f -y -o '" + log +
                        "' -e trace=pread64 '" + MorvexBinary() +
                        "' in/news2.bag 3 </dev/null >/dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 0);
  std::map<std::string, int> reads;
  std::istringstream in(dir.Read("trace"));
  for (std::string line; std::getline(in, line);) {
    std::size_t a = line.find("pread64("), b = line.find('<', a), c = line.find('>', b);
    if (a == std::string::npos || b == std::string::npos) continue;
    std::string path = line.substr(b + 1, c - b - 1);
    ++reads[path.substr(path.rfind('/') + 1)];
  }
  EXPECT_EQ(reads["ss.Bag"], 0);
  EXPECT_EQ(reads["arm.Bag"], 0);
  EXPECT_EQ(reads["clc.Bag"], 0);
  ExpectEachOnceAndWhole(dir, ids, "two runs");
}

}  // namespace
