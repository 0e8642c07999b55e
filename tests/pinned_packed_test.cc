// Packed bags at their edges: an unpacked content ending in a long article
// without a count, a compress stream cut inside a later counted article, and
// the free-space reserve of the file system that the unpacked file fills, at
// its very edge.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/counted_bags.h"
#include "tests/support/id_count.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs `command` (such as "gzip -c -n") over `input`; gives its standard
// output, whatever its exit status.
std::string Filter(const std::string& command, const std::string& input) {
  TempDir scratch;
  scratch.Write("in", input);
  std::string line = command + " <'" + (scratch / "in").string() + "' >'" +
                     (scratch / "out").string() + "' 2>/dev/null";
  // compress exits 2 when its output is no smaller than its input; the
  // output is there all the same.
  const int status = std::system(line.c_str());
  EXPECT_NE(status, -1) << command;
  return scratch.Read("out");
}

std::string Gzip(const std::string& s) { return Filter("gzip -c -n", s); }
std::string Compress(const std::string& s) { return Filter("compress -c -f", s); }
std::string Uncompress(const std::string& s) { return Filter("compress -d -c -f", s); }

// Bodies that compress evenly, so that a cut of the packed stream lands in
// the unpacked content about where its share says.
std::string Noise(std::size_t n, unsigned seed) {
  std::string s;
  s.reserve(n);
  unsigned x = seed * 2654435761u + 1;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += static_cast<char>('a' + (x >> 16) % 26);
    if (s.size() % 64 == 63) s += '\n';
  }
  if (!s.empty()) s.back() = '\n';
  return s;
}

std::string LastErrorLine(const RunResult& r) {
  std::size_t at = r.err.rfind("ERROR: ");
  return at == std::string::npos ? "" : r.err.substr(at, r.err.find('\n', at) - at);
}

// A packed bag whose content ends in a 100 000-byte article without a count:
// the unpacked file is the run's own, its end is sure, and the article is
// split at once (never waited for as if a writer were adding to it).
TEST(PinnedPacked, ALongLastArticleWithoutACountIsSplitAtOnce) {
  for (const char* header : {"#! gunbatch\n", ""}) {
    TempDir dir;
    std::vector<std::string> ids;
    std::string content = SmallArticles("a", 8, &ids);
    const std::string last =
        "#! rnews\nNewsgroups: comp.lang.c\nMessage-ID: <last@test>\n\n" + Noise(100000 - 57, 1);
    content += last;
    const std::string packed = header + Gzip(content);
    dir.Write("in/news1.bag", packed);
    RunResult r = RunMorvex({{"in/news1.bag", "3"}, dir.path()});
    EXPECT_EQ(r.exit_code, 0) << header << r.err;
    EXPECT_EQ(r.err.find("Left for a later run"), std::string::npos) << header << r.err;
    EXPECT_EQ(dir.ListFiles("in"), "") << header;
    EXPECT_TRUE(dir.Read("clc.Bag") == last) << header;
    // The rest read whole by their counts.
    std::filesystem::remove(dir / "clc.Bag");
    ExpectEachOnceAndWhole(dir, ids, header);
  }
}

// A compress stream cut inside a later counted article (compress has no end
// mark, so the cut stream unpacks to a shorter content): the count of that
// article runs past the unpacked end. The run ends with the read-failure
// message, the bag stays as it was, and no output bag holds part of an
// article.
TEST(PinnedPacked, ACompressStreamCutInsideALaterCountedArticleEndsTheRun) {
  std::string content;
  std::vector<std::size_t> starts;
  IdTexts all;
  for (int i = 0; i < 12; ++i) {
    std::string id = "c" + std::to_string(i);
    std::string text = CountedIdArticle(i % 2 ? "sci.space" : "alt.rec.music", id, 3000 + 111 * i);
    // Bodies of noise, as news is, in place of the repeated filler.
    std::size_t body = text.find("\n\n") + 2;
    text.replace(body, text.size() - body, Noise(text.size() - body, i));
    starts.push_back(content.size());
    content += text;
    all[id] = text;
  }
  starts.push_back(content.size());
  const std::string whole = Compress(content);
  ASSERT_EQ(Uncompress(whole), content);
  for (int inside : {3, 7, 11}) {
    const std::string context = "cut inside article " + std::to_string(inside);
    // A cut near the middle of that article.
    std::size_t middle = (starts[inside] + starts[inside + 1]) / 2;
    std::string cut = whole.substr(0, whole.size() * middle / content.size());
    std::size_t unpacked = Uncompress(cut).size();
    ASSERT_GT(unpacked, starts[inside] + 20) << context;
    ASSERT_LT(unpacked, starts[inside + 1]) << context;
    TempDir dir;
    const std::string packed = "#! cunbatch\n" + cut;
    dir.Write("in/news1.bag", packed);
    RunResult r = RunMorvex({{"in/news1.bag", "3"}, dir.path()});
    EXPECT_EQ(r.exit_code, 1) << context << r.err;
    EXPECT_EQ(LastErrorLine(r), "ERROR: Can't read from input file: in/news1.bag") << context;
    EXPECT_EQ(dir.ListFiles("in"), "news1.bag") << context;
    EXPECT_TRUE(dir.Read("in/news1.bag") == packed) << context << ": the bag is as it was";
    std::string problems;
    for (const auto& [id, n] : CountIds(dir.path(), all, &problems, CountDepth::kTop)) {
      EXPECT_EQ(n, 1) << context << ": " << id;
    }
    EXPECT_EQ(problems, "") << context;
  }
}

// The free space that the unpacked file must leave, on a tmpfs of its own as
// the current directory (as root; skipped otherwise): 64 MiB, or a twentieth
// of a file system larger than 1280 MiB. The space is looked at before each
// mebibyte unpacked: a small batch is unpacked when the space less that
// mebibyte is the reserve or more, to the byte, and refused one page below.
TEST(PinnedPacked, TheFreeSpaceReserveToThePage) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const long long kMiB = 1 << 20;
  const struct {
    long long size_mib;
    long long reserve;
  } systems[] = {{96, 64 * kMiB}, {1300, 1300 * kMiB / 20}};
  const std::string content = CountedIdArticle("sci.space", "s", 3000);
  const std::string packed = "#! gunbatch\n" + Gzip(content);
  for (const auto& fs : systems) {
    TempDir dir;
    std::filesystem::create_directory(dir / "spool");
    const std::string spool = (dir / "spool").string();
    const std::string options = "size=" + std::to_string(fs.size_mib) + "m";
    if (mount("tmpfs", spool.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      GTEST_SKIP() << "can't mount a tmpfs here";
    }
    struct Unmount {
      std::string path;
      ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{spool};
    auto available = [&] {
      struct statvfs st;
      statvfs(spool.c_str(), &st);
      return static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
    };
    const int filler = open((dir / "spool/filler").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(filler, 0);
    // Fills the file system until exactly `left` bytes are free.
    auto leave = [&](long long left) {
      struct stat st;
      fstat(filler, &st);
      long long grow = available() - left;
      if (grow >= 0) {
        ASSERT_EQ(posix_fallocate(filler, st.st_size, grow), 0);
      } else {
        ASSERT_EQ(ftruncate(filler, st.st_size + grow), 0);
      }
      ASSERT_EQ(available(), left);
    };
    for (long long below : {0LL, 4096LL}) {
      const std::string context =
          std::to_string(fs.size_mib) + " MiB, " + std::to_string(below) + " bytes below the edge";
      ASSERT_NO_FATAL_FAILURE(leave(fs.reserve + kMiB - below)) << context;
      dir.Write("in/news1.bag", packed);
      RunResult r = RunMorvex({{"../in/news1.bag", "3"}, dir / "spool"});
      if (below == 0) {
        EXPECT_EQ(r.exit_code, 0) << context << r.err;
        EXPECT_EQ(dir.ListFiles("in"), "") << context;
        EXPECT_EQ(dir.Read("spool/ss.Bag"), content) << context;
        std::filesystem::remove(dir / "spool/ss.Bag");
      } else {
        EXPECT_EQ(r.exit_code, 1) << context << r.err;
        EXPECT_EQ(LastErrorLine(r), "ERROR: Can't read from input file: ../in/news1.bag")
            << context;
        EXPECT_TRUE(dir.Read("in/news1.bag") == packed) << context;
        EXPECT_FALSE(dir.Exists("spool/ss.Bag")) << context;
      }
    }
    close(filler);
  }
}

}  // namespace
