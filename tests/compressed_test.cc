// Packed bags through the real binary: batches packed with the real compress,
// gzip, bzip2 and xz tools, behind "#! cunbatch", "#! gunbatch" or
// "#! bunbatch" or bare, are split
// byte for byte as their unpacked content is; a damaged, cut or empty stream
// and a full file system end the run with the read-failure message and lose
// nothing.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bag_writer.h"
#include "tests/support/bags.h"
#include "tests/support/corpus.h"
#include "tests/support/fail_env.h"
#include "tests/support/packers.h"
#include "tests/support/pty_screen.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

const std::vector<std::string> kArgs = {"in/news?.bag", "3"};
const std::string kPacked = "in/news2.bag";

std::string Compress(const std::string& s) { return PackWith("compress -c -f", s); }
std::string Gzip(const std::string& s) { return PackWith("gzip -c -n", s); }
std::string Bzip2(const std::string& s) { return PackWith("bzip2 -c", s); }
std::string Xz(const std::string& s) { return PackWith("xz -c", s); }

// A bag of articles as a news server writes them (counted), with what the
// splitter must get right in any bag: an article over three buffers, one whose
// count is wrong in the middle of the bag, one of count 0, and one that quotes
// a marker at its start and ends beyond the first 32 KiB, so that its count is
// confirmed by a read further on in the unpacked file.
Corpus PackedCorpus() {
  const std::string quote = "A line like '#! rnews 512' gives the size.\n";
  std::string filler;
  while (filler.size() < 100000)
    filler += "Lorem ipsum dolor sit amet, " + std::to_string(filler.size()) + "\n";
  return {
      {
          {"in/news1.bag", "arm.Bag", CountedArticle("alt.rec.music", "first\n")},
          {"in/news1.bag", "ss.Bag", Article("sci.space", 3000)},
          {kPacked, "arm.Bag", CountedArticle("alt.rec.music", "hello\n")},
          {kPacked, "ss.Bag", CountedArticle("sci.space", filler)},
          {kPacked, "clc.Bag", Article("comp.lang.c")},
          {kPacked, "nsb.Bag", CountedArticle("news.software.b", quote + filler.substr(0, 40000))},
          {kPacked, "mt.Bag", Article("misc.test", 2000)},
          {kPacked, "arm.Bag", CountedArticle("alt.rec.music", "last\n")},
      },
      {{"arm.Bag", "old contents\n"}}};
}

// The last "ERROR: " line of the plain report.
std::string LastError(const RunResult& r) {
  std::string found;
  std::size_t at = 0;
  while ((at = r.err.find("ERROR: ", at)) != std::string::npos) {
    std::size_t end = r.err.find_first_of("\r\n", at);
    found = r.err.substr(at, end - at);
    at = end;
  }
  return found;
}

// The names and contents of the regular files of a directory and of its in/.
std::string Snapshot(const TempDir& dir) {
  std::string s = "in/: " + dir.ListFiles("in") + "\n";
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.is_regular_file()) {
      std::string name = e.path().filename().string();
      s += name + " " + std::to_string(dir.Read(name).size()) + "\n";
    }
  }
  return s;
}

void ExpectSameFiles(const TempDir& a, const TempDir& b, const std::string& context) {
  EXPECT_EQ(Snapshot(a), Snapshot(b)) << context;
  for (const auto& e : std::filesystem::directory_iterator(a.path())) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    EXPECT_TRUE(a.Read(name) == b.Read(name)) << context << ": " << name << " differs";
  }
}

// Checks the promise for a run on the corpus whose bag kPacked was laid as
// `packed`: that bag is unchanged or gone, the output bags hold whole
// articles only, and every article of a bag that is gone is in them. The
// support's check knows the bag by its unpacked content, which stands in for
// it during the check.
std::size_t ExpectNothingLostPacked(const TempDir& dir, const Corpus& c, const std::string& packed,
                                    const std::string& context) {
  bool stays = dir.Exists(kPacked);
  if (stays) {
    EXPECT_TRUE(dir.Read(kPacked) == packed) << context << ": the packed bag changed";
    dir.Write(kPacked, c.Input(kPacked));
  }
  std::size_t whole = ExpectNothingLost(dir, c, context);
  if (stays) dir.Write(kPacked, packed);
  return whole;
}

struct PackCase {
  std::string name;
  std::function<std::string(const std::string&)> pack;
};

std::ostream& operator<<(std::ostream& os, const PackCase& c) { return os << c.name; }

class PackedSplit : public testing::TestWithParam<PackCase> {};

// The same run on the packed bag and on its unpacked content: the same exit,
// the same report (the "Processing: " lines and the dots), the same output
// bags byte for byte, and both bags erased.
TEST_P(PackedSplit, SplitsAsItsUnpackedContent) {
  Corpus corpus = PackedCorpus();
  TempDir plain, packed;
  corpus.Lay(plain);
  corpus.Lay(packed);
  packed.Write(kPacked, GetParam().pack(corpus.Input(kPacked)));
  RunResult want = RunMorvex({kArgs, plain.path()});
  RunResult got = RunMorvex({kArgs, packed.path()});
  ASSERT_EQ(want.exit_code, 0) << want.err;
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.err, want.err);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(packed.ListFiles("in"), "");
  ExpectSameFiles(packed, plain, GetParam().name);
  EXPECT_EQ(ExpectNothingLost(packed, corpus, GetParam().name), corpus.pieces.size());
}

std::string Cut(const std::string& s, std::size_t at) { return s.substr(0, at); }

INSTANTIATE_TEST_SUITE_P(
    Forms, PackedSplit,
    testing::Values(
        PackCase{"cunbatch", [](const std::string& s) { return "#! cunbatch\n" + Compress(s); }},
        PackCase{"gunbatch", [](const std::string& s) { return "#! gunbatch\n" + Gzip(s); }},
        PackCase{"bare_compress", Compress}, PackCase{"bare_gzip", Gzip},
        // The stream is read as its magic number says, whichever line is in
        // front: rnews's unbatcher takes both alike.
        PackCase{"cunbatch_line_before_gzip",
                 [](const std::string& s) { return "#! cunbatch\n" + Gzip(s); }},
        PackCase{"gunbatch_line_before_compress",
                 [](const std::string& s) { return "#! gunbatch\n" + Compress(s); }},
        PackCase{"compress_of_12_bits",
                 [](const std::string& s) { return PackWith("compress -c -f -b 12", s); }},
        PackCase{"gzip_best", [](const std::string& s) { return PackWith("gzip -c -n -9", s); }},
        // Members one after another (as `cat a.gz b.gz` makes), the cuts
        // inside an article, a member of nothing and one of a single byte.
        PackCase{"gzip_members",
                 [](const std::string& s) {
                   return "#! gunbatch\n" + Gzip(Cut(s, 1000)) + Gzip("") +
                          Gzip(s.substr(1000, 1)) + Gzip(s.substr(1001));
                 }},
        // INN's third batch form, and bzip2 and xz bare.
        PackCase{"bunbatch", [](const std::string& s) { return "#! bunbatch\n" + Bzip2(s); }},
        PackCase{"bare_bzip2", Bzip2},
        PackCase{"bzip2_small_blocks",
                 [](const std::string& s) { return "#! bunbatch\n" + PackWith("bzip2 -c -1", s); }},
        PackCase{"bzip2_streams",
                 [](const std::string& s) {
                   return "#! bunbatch\n" + Bzip2(Cut(s, 1000)) + Bzip2(s.substr(1000));
                 }},
        PackCase{"bare_xz", Xz},
        PackCase{"xz_streams",
                 [](const std::string& s) { return Xz(Cut(s, 1000)) + Xz(s.substr(1000)); }},
        PackCase{"bunbatch_line_before_xz",
                 [](const std::string& s) { return "#! bunbatch\n" + Xz(s); }},
        PackCase{"gunbatch_line_before_bzip2",
                 [](const std::string& s) { return "#! gunbatch\n" + Bzip2(s); }},
        PackCase{"bunbatch_line_before_gzip",
                 [](const std::string& s) { return "#! bunbatch\n" + Gzip(s); }}),
    [](const testing::TestParamInfo<PackCase>& info) { return info.param.name; });

// Content of a length at and around whole blocks of the unpacker (60 KiB,
// 61440 bytes), so that its last piece is one byte, or none: split whole.
TEST(PackedBags, ContentAroundWholeBlocksIsSplitWhole) {
  for (std::size_t length : {61439, 61440, 61441, 122880, 122881}) {
    for (bool gzip : {false, true}) {
      TempDir dir;
      std::string article;
      for (std::size_t body = length - 60; article.size() < length; ++body) {
        article = CountedArticle("alt.rec.music", std::string(body, 'x') + "\n");
      }
      ASSERT_EQ(article.size(), length);
      const std::string context = std::to_string(length) + (gzip ? " gzip" : " compress");
      dir.Write("in/news1.bag", gzip ? Gzip(article) : "#! cunbatch\n" + Compress(article));
      RunResult r = RunMorvex({kArgs, dir.path()});
      EXPECT_EQ(r.exit_code, 0) << context << ": " << LastError(r);
      EXPECT_EQ(dir.ListFiles("in"), "") << context;
      EXPECT_TRUE(dir.Read("arm.Bag") == article) << context;
    }
  }
}

// Lines of other unbatchers, or not exactly these two lines: the bag is split
// as it stands, the line being the bytes in front of the first marker.
TEST(PackedBags, OtherBatchLinesAreSplitAsTheyStand) {
  for (std::string line : {"#! c7unbatch\n", "#! cunbatch\r\n", "#! gunbatch \n", "#! cunbatch",
                           "#!cunbatch\n", "#! GUNBATCH\n", "#! zunbatch\n"}) {
    TempDir dir;
    const std::string first = CountedArticle("alt.rec.music", "hello\n");
    const std::string second = CountedArticle("sci.space", "hi\n");
    dir.Write("in/news1.bag", line + first += second);
    RunResult r = RunMorvex({kArgs, dir.path()});
    EXPECT_EQ(r.exit_code, 0) << line << r.err;
    EXPECT_EQ(dir.Read("arm.Bag"), line + first) << line;
    EXPECT_EQ(dir.Read("ss.Bag"), second) << line;
  }
}

// Articles appended to a packed bag while it is split (by a writer that
// takes no lock) are split too before it is erased: they begin where its
// packed stream ended, as they stand or packed again.
TEST(PackedBags, WhatIsAppendedMeanwhileIsSplitToo) {
  const std::string added = CountedArticle("sci.space", "added\n");
  for (bool packed_again : {false, true}) {
    TempDir dir;
    const std::string one = CountedArticle("alt.rec.music", "one\n");
    const std::string two = CountedArticle("alt.rec.music", "two\n");
    const std::string three = CountedArticle("comp.lang.c", "three\n");
    dir.Write("in/news1.bag", "#! cunbatch\n" + Compress(one + two += three));
    RunOptions options{{"in/*.bag", "3"}, dir.path()};
    options.pause_at = {3};  // the first read of the third article
    Writer writer;           // its open waits while the run holds the bag's lease
    RunResult r = RunMorvex(options, [&](pid_t, int) {
      writer.Start(dir / "in/news1.bag", O_APPEND, {packed_again ? Gzip(added) : added});
      EXPECT_TRUE(AwaitWriterInOrWaiting(writer, dir / "in/news1.bag")) << packed_again;
    });
    EXPECT_EQ(writer.Join(), 1) << packed_again;
    EXPECT_EQ(r.pauses, 1);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.ListFiles("in"), "") << packed_again;
    EXPECT_EQ(dir.Read("arm.Bag"), one + two) << packed_again;
    EXPECT_EQ(dir.Read("clc.Bag"), three) << packed_again;
    EXPECT_EQ(dir.Read("ss.Bag"), added) << packed_again;
  }
}

// The unpacked file of a bag goes away once the bag is split, so that its
// space comes back before the next bag: when the second packed bag's first
// article is read, the program holds one unpacked file, not two.
TEST(PackedBags, OneUnpackedFileAtATime) {
  TempDir dir;
  dir.Write("in/news1.bag", "#! cunbatch\n" + Compress(CountedArticle("alt.rec.music", "one\n") +
                                                       CountedArticle("sci.space", "two\n")));
  dir.Write("in/news2.bag", Gzip(CountedArticle("comp.lang.c", "three\n")));
  RunOptions options{{"in/*.bag", "3"}, dir.path()};
  options.pause_at = {3};  // the first read of the second bag's article
  int unnamed = -1;
  const std::string here = std::filesystem::canonical(dir.path()).string();
  RunResult r = RunMorvex(options, [&](pid_t pid, int) {
    unnamed = 0;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(fds)) {
      std::error_code ec;
      std::string target = std::filesystem::read_symlink(e.path(), ec).string();
      if (target.starts_with(here) && target.ends_with("(deleted)")) ++unnamed;
    }
  });
  EXPECT_EQ(r.pauses, 1);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(unnamed, 1);
  EXPECT_EQ(dir.ListFiles("in"), "");
}

// What is left of a packed bag: a damaged or cut stream, one that ends in
// bytes that are no stream, or nothing to unpack.
struct BadCase {
  std::string name;
  std::function<std::string(const std::string&)> pack;
  // How many of the packed bag's articles are split before the failure.
  std::size_t split;
};

std::ostream& operator<<(std::ostream& os, const BadCase& c) { return os << c.name; }

std::string Flip(std::string s, std::size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x10);
  return s;
}

// A bag whose last article is 200 000 bytes of text that does not repeat
// itself, so that half of its packed stream ends inside that article.
Corpus CutCorpus(bool quote_first) {
  std::string text;
  unsigned x = 12345;
  while (text.size() < 200000) {
    x = x * 1103515245u + 12345u;
    text += std::to_string(x >> 8) + (x % 7 == 0 ? "\n" : " ");
  }
  std::string head = quote_first ? "See '#! rnews 512' below.\n" : "";
  return {{
              {"in/news1.bag", "arm.Bag", CountedArticle("alt.rec.music", "first\n")},
              {kPacked, "arm.Bag", CountedArticle("alt.rec.music", "hello\n")},
              {kPacked, "ss.Bag", CountedArticle("sci.space", "hi\n")},
              {kPacked, "nsb.Bag", CountedArticle("news.software.b", head + text)},
              {kPacked, "mt.Bag", CountedArticle("misc.test", "after\n")},
          },
          {{"arm.Bag", "old contents\n"}}};
}

class BadPackedBag : public testing::TestWithParam<BadCase> {};

// The run ends with the read-failure message on the packed bag, which stays
// as it was; the bag before it is settled (split and erased) as after any
// fatal error, and no output bag holds part of an article.
TEST_P(BadPackedBag, EndsTheRunAndLosesNothing) {
  const BadCase& c = GetParam();
  Corpus corpus = CutCorpus(c.name.find("quote") != std::string::npos);
  TempDir dir;
  corpus.Lay(dir);
  std::string packed = c.pack(corpus.Input(kPacked));
  dir.Write(kPacked, packed);
  RunResult r = RunMorvex({kArgs, dir.path()});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(LastError(r), "ERROR: Can't read from input file: " + kPacked);
  EXPECT_EQ(dir.ListFiles("in"), "news2.bag");
  // What the packed bag gave before the failure is taken back: a rerun
  // copies each of its articles once.
  EXPECT_EQ(ExpectNothingLostPacked(dir, corpus, packed, c.name), 1);
  EXPECT_EQ(dir.ListFiles(""), c.split == 0 ? "arm.Bag" : "arm.Bag ss.Bag")
      << "no unpacked file left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPackedBag,
    testing::Values(
        BadCase{"gzip_damaged_in_its_data",
                [](const std::string& s) {
                  std::string z = Gunbatch(s);
                  return Flip(z, z.size() / 2);
                },
                0},
        // A checksum or length that does not match: the content may look
        // whole, but it is not what was packed.
        BadCase{"gzip_checksum_wrong",
                [](const std::string& s) {
                  std::string z = Gunbatch(s);
                  return Flip(z, z.size() - 8);
                },
                0},
        BadCase{"gzip_length_wrong",
                [](const std::string& s) {
                  std::string z = Gunbatch(s);
                  return Flip(z, z.size() - 1);
                },
                0},
        BadCase{"gzip_cut_in_its_data",
                [](const std::string& s) {
                  std::string z = Gunbatch(s);
                  return Cut(z, z.size() / 2);
                },
                0},
        BadCase{"gzip_cut_in_its_trailer",
                [](const std::string& s) {
                  std::string z = Gunbatch(s);
                  return Cut(z, z.size() - 3);
                },
                0},
        BadCase{"gzip_followed_by_other_bytes",
                [](const std::string& s) { return Gunbatch(s) + "#! rnews 3\nhi\n"; }, 0},
        BadCase{"gzip_followed_by_zeros",
                [](const std::string& s) { return Gunbatch(s) + std::string(512, '\0'); }, 0},
        BadCase{"gzip_of_nothing", [](const std::string&) { return Gzip(""); }, 0},
        BadCase{"compress_of_nothing", [](const std::string&) { return Compress(""); }, 0},
        BadCase{"gunbatch_line_alone", [](const std::string&) { return "#! gunbatch\n"; }, 0},
        BadCase{"cunbatch_line_before_articles",
                [](const std::string& s) { return "#! cunbatch\n" + s; }, 0},
        BadCase{"gunbatch_line_before_a_bzip2_header_alone",
                [](const std::string& s) { return "#! gunbatch\nBZh91AY&SY" + s; }, 0},
        BadCase{"bunbatch_line_alone", [](const std::string&) { return "#! bunbatch\n"; }, 0},
        BadCase{"bunbatch_line_before_articles",
                [](const std::string& s) { return "#! bunbatch\n" + s; }, 0},
        BadCase{"bzip2_damaged_in_its_data",
                [](const std::string& s) {
                  std::string z = "#! bunbatch\n" + Bzip2(s);
                  return Flip(z, z.size() / 2);
                },
                0},
        BadCase{"bzip2_cut_in_its_data",
                [](const std::string& s) {
                  std::string z = "#! bunbatch\n" + Bzip2(s);
                  return Cut(z, z.size() / 2);
                },
                0},
        BadCase{"bzip2_cut_in_its_trailer",
                [](const std::string& s) {
                  std::string z = "#! bunbatch\n" + Bzip2(s);
                  return Cut(z, z.size() - 3);
                },
                0},
        BadCase{"bzip2_of_nothing", [](const std::string&) { return Bzip2(""); }, 0},
        BadCase{"xz_damaged_in_its_data",
                [](const std::string& s) {
                  std::string z = Xz(s);
                  return Flip(z, z.size() / 2);
                },
                0},
        BadCase{"xz_checksum_wrong",
                [](const std::string& s) {
                  std::string z = Xz(s);
                  return Flip(z, z.size() - 20);
                },
                0},
        BadCase{"xz_cut_in_its_data",
                [](const std::string& s) {
                  std::string z = Xz(s);
                  return Cut(z, z.size() / 2);
                },
                0},
        BadCase{"xz_cut_in_its_footer",
                [](const std::string& s) {
                  std::string z = Xz(s);
                  return Cut(z, z.size() - 3);
                },
                0},
        BadCase{"xz_of_nothing", [](const std::string&) { return Xz(""); }, 0},
        // Bytes after the last stream that begin none: not split, and the bag stays.
        BadCase{
            "bzip2_followed_by_other_bytes",
            [](const std::string& s) { return "#! bunbatch\n" + Bzip2(s) + "#! rnews 3\nhi\n"; },
            0},
        BadCase{"bzip2_followed_by_zeros",
                [](const std::string& s) { return Bzip2(s) + std::string(512, '\0'); }, 0},
        BadCase{"xz_followed_by_other_bytes",
                [](const std::string& s) { return Xz(s) + "#! rnews 3\nhi\n"; }, 0},
        BadCase{"xz_followed_by_a_gzip_stream",
                [](const std::string& s) { return Xz(s) + Gzip(s); }, 0},
        // The first code of a compress stream must be a byte; 511 is none.
        BadCase{"compress_with_a_code_out_of_range",
                [](const std::string& s) {
                  std::string z = "#! cunbatch\n" + Compress(s);
                  z[15] = z[16] = '\xff';
                  return z;
                },
                0},
        BadCase{"bare_compress_with_a_bad_header",
                [](const std::string& s) { return "\x1f\x9d\xff" + s; }, 0},
        // compress has no checksum or length: the cut shows as the count of
        // the article in which the content ends, which runs past that end.
        // The articles before it are split; nothing of it is.
        BadCase{"compress_cut_in_the_long_article",
                [](const std::string& s) {
                  std::string z = "#! cunbatch\n" + Compress(s);
                  return Cut(z, z.size() / 2);
                },
                2},
        // The same where the article quotes a marker before the cut: the
        // count can't be confirmed there, and the marker search must not cut
        // the article at the quote.
        BadCase{"compress_cut_after_a_quote",
                [](const std::string& s) {
                  std::string z = Compress(s);
                  return Cut(z, z.size() / 2);
                },
                2},
        // A gzip stream that is whole, of a batch cut before it was packed.
        BadCase{"gzip_of_a_cut_batch",
                [](const std::string& s) { return Gunbatch(Cut(s, s.size() - 5000)); }, 2}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// A batch of `size` bytes or a little more: the same counted article again
// and again, which gzip packs to a small fraction.
std::string RepeatedBatch(std::size_t size) {
  std::string article = CountedArticle("alt.rec.music", std::string(100000, 'x') + "\n");
  std::string batch;
  while (batch.size() < size) batch += article;
  return batch;
}

// Fails each call of `point` in turn with `err`, in runs on the corpus with
// kPacked laid as `packed`: every run that fails ends with the read-failure
// or the write-failure message, every article stays whole in its output bag
// or in its bag, a bag that stays is as it was, and a rerun finishes. Gives
// how many runs ended with the failure of the unpacking: the read-failure
// message on the packed bag for a read error, the write-failure message on
// it for a full medium (the unpacked file, on the output bags' disk, could
// not be written).
int FailEachCall(const std::string& point, int err, const std::string& packed) {
  Corpus corpus = PackedCorpus();
  TempDir clean;
  corpus.Lay(clean);
  clean.Write(kPacked, packed);
  // A clean run counts the calls that pass the point.
  RunOptions counting{kArgs, clean.path()};
  counting.pause_point = point;
  counting.pause_count_file = clean / "calls";
  EXPECT_EQ(RunMorvex(counting).exit_code, 0);
  int calls = std::atoi(clean.Read("calls").c_str());
  EXPECT_GE(calls, 10) << point;
  int unpacking = 0;
  for (int nth = 1; nth <= calls; ++nth) {
    TempDir dir;
    corpus.Lay(dir);
    dir.Write(kPacked, packed);
    RunResult r = RunMorvex({kArgs, dir.path(), FailEnv(point, nth, err)});
    std::string context = point + " call " + std::to_string(nth);
    if (r.exit_code != 0) {
      EXPECT_EQ(r.exit_code, 1) << context;
      std::string error = LastError(r);
      const std::string unpack_error =
          err == ENOSPC ? "ERROR: Can't write to output file: \"" + kPacked + "\""
                        : "ERROR: Can't read from input file: " + kPacked;
      if (error == unpack_error) ++unpacking;
      EXPECT_TRUE(error.rfind("ERROR: Can't write to output file: \"", 0) == 0 ||
                  error == "ERROR: Can't read from input file: in/news1.bag" ||
                  error == "ERROR: Can't read from input file: " + kPacked)
          << context << ": " << error;
    }
    ExpectNothingLostPacked(dir, corpus, packed, context);
    ExpectRerunFinishes(dir, corpus, context);
  }
  return unpacking;
}

// The medium full at each write in turn: the report, the unpacked file (150
// KB in blocks of 60 KiB), the output bags.
TEST(PackedBags, MediumFullAtEveryWrite) {
  const std::string packed = "#! gunbatch\n" + Gzip(PackedCorpus().Input(kPacked));
  EXPECT_GE(FailEachCall("posix/io/rw/write", ENOSPC, packed), 3)
      << "each write of the unpacked file";
}

// A read error at each read in turn: the look at the bag's first bytes, the
// packed stream, and the unpacked file as it is split.
TEST(PackedBags, ReadErrorAtEveryRead) {
  const std::string packed = "#! cunbatch\n" + Compress(PackedCorpus().Input(kPacked));
  EXPECT_GE(FailEachCall("posix/io/rw/read", EIO, packed), 5)
      << "the first look, the packed stream and the unpacked file's articles";
}

// A read error inside a `compress` stream many reads long, which has no
// checksum nor end of its own to tell a cut: each of the run's first reads
// in turn fails (the look at the bag's start, then the stream, read in
// blocks of at most 64 KiB). A failed read is never taken for the stream's
// end: the run ends with the read-failure message before any article is
// split, and the bag stays as it was.
TEST(PackedBags, ReadErrorInsideALongCompressStream) {
  std::string batch;
  std::uint32_t noise = 12345;
  for (int i = 0; batch.size() < 600000; ++i) {
    std::string body;
    for (int n = 0; n < 20000; ++n) {
      noise = noise * 1103515245u + 12345u;
      body += static_cast<char>('a' + (noise >> 16) % 26);
    }
    batch += CountedArticle(i % 2 ? "alt.rec.music" : "sci.space", body + "\n");
  }
  const std::string packed = "#! cunbatch\n" + Compress(batch);
  const int stream_reads = static_cast<int>(packed.size() / 65536);
  ASSERT_GE(stream_reads, 4);
  for (int nth = 1; nth <= stream_reads; ++nth) {
    TempDir dir;
    dir.Write("in/news1.bag", packed);
    RunResult r =
        RunMorvex({{"in/news1.bag", "3"}, dir.path(), FailEnv("posix/io/rw/read", nth, EIO)});
    const std::string context = "read " + std::to_string(nth);
    EXPECT_EQ(r.exit_code, 1) << context;
    EXPECT_EQ(LastError(r), "ERROR: Can't read from input file: in/news1.bag") << context;
    EXPECT_TRUE(dir.Read("in/news1.bag") == packed) << context;
    EXPECT_EQ(dir.ListFiles(""), "") << context << ": articles split from a part of the stream";
  }
}

// A file-size limit below the unpacked size: the unpacked file can't be
// written whole.
TEST(PackedBags, FileSizeLimitWhileUnpacking) {
  Corpus corpus = PackedCorpus();
  const std::string packed = Gzip(corpus.Input(kPacked));
  TempDir dir;
  corpus.Lay(dir);
  dir.Write(kPacked, packed);
  RunOptions options{kArgs, dir.path()};
  options.file_size_limit = 100000;
  RunResult r = RunMorvex(options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(LastError(r), "ERROR: Can't write to output file: \"" + kPacked + "\"");
  EXPECT_EQ(ExpectNothingLostPacked(dir, corpus, packed, "limit"), 2u);
  EXPECT_EQ(dir.ListFiles("in"), "news2.bag");
}

// No descriptor left for the unpacked file (a limit of four: the standard
// streams and the bag): the bag can't be unpacked, and is not split as it
// stands either.
TEST(PackedBags, NoUnpackedFileCanBeMade) {
  // The sanitizers' runtime takes descriptors of its own, so the run's few
  // would not be the ones this test counts on.
  if (!std::string(MORVEX_PRELOAD_FIRST).empty()) GTEST_SKIP() << "not under the sanitizers";
  TempDir dir;
  const std::string packed = "#! gunbatch\n" + Gzip(Article("alt.rec.music"));
  dir.Write("in/news1.bag", packed);
  RunOptions options{{"in/*.bag", "3"}, dir.path()};
  // Descriptors the test runner left open must not take the bag's place.
  options.shell = "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 4 && exec \"$MORVEX\" \"$@\"";
  RunResult r = RunMorvex(options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(LastError(r), "ERROR: Can't read from input file: in/news1.bag");
  EXPECT_TRUE(dir.Read("in/news1.bag") == packed);
  EXPECT_EQ(dir.ListFiles(""), "");
}

// A small tmpfs of its own as the current directory (as root; skipped
// otherwise): a batch that would bring it under its reserve of 64 MiB is not
// unpacked further, though it would fit; one that leaves the reserve is split.
TEST(PackedBags, FreeSpaceReserve) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  std::filesystem::create_directory(dir / "spool");
  const std::string spool = (dir / "spool").string();
  if (mount("tmpfs", spool.c_str(), "tmpfs", 0, "size=96m") != 0) {
    GTEST_SKIP() << "can't mount a tmpfs here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{spool};
  auto available = [&] {
    struct statvfs fs;
    statvfs(spool.c_str(), &fs);
    return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
  };
  const long long empty = available();

  // 40 MiB: more than the 32 MiB above the reserve, less than the file system.
  const std::string bomb = Gzip(RepeatedBatch(std::size_t{40} << 20));
  dir.Write("in/news1.bag", Article("sci.space"));
  dir.Write("in/news2.bag", bomb);
  RunResult r = RunMorvex({{"../in/news?.bag", "3"}, dir / "spool"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(LastError(r), "ERROR: Can't read from input file: ../in/news2.bag");
  EXPECT_EQ(dir.ListFiles("in"), "news2.bag");
  EXPECT_TRUE(dir.Read("in/news2.bag") == bomb);
  EXPECT_EQ(dir.ListFiles("spool"), "ss.Bag");
  EXPECT_GE(available(), empty - (1 << 20)) << "the unpacked file is gone";

  // A file system under its reserve already takes not even a small batch.
  dir.Write("spool/filler", std::string(std::size_t{40} << 20, 'f'));
  const std::string small = Gzip(Article("alt.rec.music"));
  dir.Write("in/news2.bag", small);
  r = RunMorvex({{"../in/news?.bag", "3"}, dir / "spool"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(LastError(r), "ERROR: Can't read from input file: ../in/news2.bag");
  EXPECT_TRUE(dir.Read("in/news2.bag") == small);
  std::filesystem::remove(dir / "spool/filler");

  // 16 MiB unpacked and 16 MiB of output bags.
  const std::string batch = RepeatedBatch(std::size_t{16} << 20);
  dir.Write("in/news2.bag", "#! gunbatch\n" + Gzip(batch));
  r = RunMorvex({{"../in/news?.bag", "3"}, dir / "spool"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_TRUE(dir.Read("spool/arm.Bag") == batch);
}

// A break while a big batch is unpacked ends the run then, not after the
// whole batch: the run stops at a write into the unpacked file, is sent
// SIGINT, and ends with "^C" before the first article's dot.
TEST(PackedBags, BreakWhileUnpacking) {
  TempDir dir;
  dir.Write("in/news1.bag", Gzip(RepeatedBatch(std::size_t{8} << 20)));
  RunOptions options{{"in/*.bag", "3"}, dir.path()};
  options.pause_point = "posix/io/rw/write";
  options.pause_at = {5};
  RunResult r = RunMorvex(options, [](pid_t pid, int) { kill(pid, SIGINT); });
  EXPECT_EQ(r.pauses, 1);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("Processing: in/news1.bag\n^C"), std::string::npos) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "news1.bag");
  EXPECT_EQ(dir.ListFiles(""), "");
}

// The bytes of the unpacked file that `pid` holds in `dir` (a file without
// a name there), or -1 when it holds none.
long long UnpackedBytes(pid_t pid, const std::filesystem::path& dir) {
  const std::string here = std::filesystem::canonical(dir).string() + "/";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(fds)) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!target.starts_with(here) || !target.ends_with("(deleted)")) continue;
    struct stat st;
    if (stat(e.path().c_str(), &st) == 0) return st.st_size;
  }
  return -1;
}

// A Ctrl-Z (SIGTSTP) while a big batch is unpacked stops the run then, with
// the batch part unpacked, not once it is all unpacked; continued, the run
// splits it whole. The run pauses at a write into the unpacked file, is sent
// SIGTSTP, and goes on until it stops.
TEST(PackedBags, StopWhileUnpacking) {
  TempDir dir;
  const std::string batch = RepeatedBatch(std::size_t{16} << 20);
  dir.Write("in/news1.bag", Gzip(batch));
  PtyScreen screen(25, 80);
  RunOptions options{{"in/*.bag", "3"}, dir.path()};
  options.as_job = true;
  options.pause_point = "posix/io/rw/write";
  options.pause_at = {100};  // some 60 writes into the unpacked file
  long long at_stop = -1;
  RunResult r = screen.Run(options, {}, [&](PtyScreen& s, int) {
    s.Signal(SIGTSTP);
    ASSERT_TRUE(s.GoOnUntilStopped());
    at_stop = UnpackedBytes(s.paused_pid(), dir.path());
    s.Signal(SIGCONT);
  });
  EXPECT_EQ(r.pauses, 1);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GT(at_stop, 0) << "stopped while unpacking";
  EXPECT_LT(at_stop, static_cast<long long>(batch.size())) << "stopped before the unpack's end";
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_TRUE(dir.Read("arm.Bag") == batch);
}

// Content over 4 GiB (with MORVEX_LARGE_TESTS set, and room on the disk for
// the unpacked file, the output and the reserve): an article of 4 GiB of zeros
// whose count past 4 GiB is confirmed in the unpacked file, though the
// article quotes a marker at its start, and the article after it.
TEST(Large, PackedContentBeyondFourGiB) {
  if (std::getenv("MORVEX_LARGE_TESTS") == nullptr) GTEST_SKIP() << "set MORVEX_LARGE_TESTS=1";
  TempDir dir;
  const long long hole = (4LL << 30) + 12345;
  struct statvfs fs;
  ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
  const double room = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
  const double size = static_cast<double>(fs.f_blocks) * static_cast<double>(fs.f_frsize);
  if (room < 2.2 * static_cast<double>(hole) + size / 20 + (1 << 30)) {
    GTEST_SKIP() << "not enough free disk for 4 GiB unpacked and split";
  }
  const std::string rest = "Newsgroups: alt.big\n\nIt quotes '#! rnews 512' first.\n";
  const std::string first = "#! rnews " + std::to_string(rest.size() + hole + 1) + "\n" + rest;
  const std::string after = "Newsgroups: sci.after\n\nlast\n";
  const std::string last = "#! rnews " + std::to_string(after.size()) + "\n" + after;
  dir.Write("first", first);
  dir.Write("last", "\n" + last);
  std::filesystem::create_directory(dir / "in");
  const std::string make =
      "cd '" + dir.path().string() + "' && { printf '#! gunbatch\\n'; " + "{ cat first; head -c " +
      std::to_string(hole) +
      " /dev/zero; cat last; } | gzip -1 -c -n; } >in/news1.bag && rm first last";
  ASSERT_EQ(std::system(make.c_str()), 0);
  RunResult r = RunMorvex({{"in/*.bag", "2"}, dir.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::filesystem::file_size(dir / "ab.Bag"), first.size() + hole + 1);
  EXPECT_EQ(dir.Read("sa.Bag"), last);
  EXPECT_FALSE(dir.Exists("in/news1.bag"));
}

// `morvex --version`: one line on standard output, no banner, exit 0.
TEST(PackedBags, Version) {
  TempDir dir;
  RunResult r = RunMorvex({{"--version"}, dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Morvex 1.0\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
