// What was split of a bag from the middle on (the articles added to a packed
// bag behind its packed stream, split under another name of it) is looked at
// again where it is, not from the bag's first byte: a bag that only grew is
// never split again from its start.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/counted_bags.h"
#include "tests/support/bag_writer.h"
#include "tests/support/id_count.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Gzip(const std::string& s) {
  TempDir scratch;
  scratch.Write("in", s);
  std::string line =
      "gzip -c -n <'" + (scratch / "in").string() + "' >'" + (scratch / "out").string() + "'";
  if (std::system(line.c_str()) != 0) return "";
  return scratch.Read("out");
}

// A packed bag under two names (a link): split and settled under the first,
// articles a writer adds to it afterwards are split under the second from
// where its packed stream ends, and the bag waits again; a second writer
// adds more while the next bag is split. The look at what was split before
// the second addition reads those first additions where they are: every
// article once, none split again.
TEST(PinnedDigest, ArticlesAddedTwiceToASettledPackedBagAreSplitOnce) {
  TempDir dir;
  IdTexts once;
  auto counted = [&](const std::string& prefix, int n, const char* group) {
    std::string bag;
    for (int i = 0; i < n; ++i) {
      std::string id = prefix + std::to_string(i);
      bag += once[id] = CountedIdArticle(group, id, 500 + 40 * i);
    }
    return bag;
  };
  dir.Write("in/a.bag", "#! gunbatch\n" + Gzip(counted("a", 4, "alt.rec.music")));
  dir.Write("in/b.bag", counted("b", 4, "sci.space"));
  dir.Write("in/c.bag", counted("c", 4, "sci.space"));
  dir.Write("in/d.bag", counted("d", 4, "sci.space"));
  ASSERT_EQ(link((dir / "in/a.bag").c_str(), (dir / "in/e.bag").c_str()), 0);
  dir.Write("in/f.bag", counted("f", 4, "sci.space"));
  const std::string first = counted("w", 3, "comp.lang.c");
  const std::string second = counted("z", 3, "misc.test");
  RunOptions options{{"in/?.bag", "3"}, dir.path()};
  // Few descriptors (the standard streams and the pause channel alone): three
  // bags wait at most, so a, b and c are settled before d is split.
  options.shell =
      "for fd in 3 4 5 6 7 8 9; do "
      "[ \"$fd\" = \"$MORVEX_PAUSE_FD\" ] || eval \"exec $fd>&-\"; done; "
      "ulimit -n 20 && exec \"$MORVEX\" \"$@\"";
  // The second article of d.bag, while a.bag is settled and e.bag not yet
  // reached; the second article of f.bag, while e.bag waits.
  options.pause_at = {14, 21};
  Writer w1, w2;
  RunResult r = RunMorvex(options, [&](pid_t, int pause) {
    Writer& w = pause == 1 ? w1 : w2;
    w.Start(dir / "in/e.bag", O_APPEND, {pause == 1 ? first : second});
    EXPECT_TRUE(AwaitWriterInOrWaiting(w, dir / "in/e.bag")) << pause;
  });
  EXPECT_EQ(w1.Join(), 1);
  EXPECT_EQ(w2.Join(), 1);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 2) << r.err;
  // e.bag is looked at under its own line three times: as a bag split
  // already, for the first additions, and for the second.
  std::size_t lines = 0;
  for (std::size_t at = r.err.find("Processing: in/e.bag\n"); at != std::string::npos;
       at = r.err.find("Processing: in/e.bag\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u) << r.err;
  EXPECT_EQ(r.err.find("Rewritten meanwhile"), std::string::npos) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

}  // namespace
