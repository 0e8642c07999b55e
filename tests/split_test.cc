// Whole-program runs of the real binary on real bags in scratch directories:
// exit codes, the bytes of every output bag, and which inputs are erased.
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bags.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

struct SplitCase {
  std::string name;
  Files files;  // created before the run, relative to the working directory
  std::vector<std::string> args;
  int exit_code;
  Files bags;             // every file in the working directory afterwards
  std::string left_in{};  // the regular files left in in/, space-separated
  // The bags were last changed more than a minute before the run looks at
  // them (the run's time of day moves ahead from its first article's read).
  bool stale = false;
};

std::ostream& operator<<(std::ostream& os, const SplitCase& c) { return os << c.name; }

std::string Join(const Files& files) {
  std::string s;
  for (const auto& f : files) s += (s.empty() ? "" : " ") + f.first;
  return s;
}

const std::string kArm = Article("alt.rec.music");
const std::string kSpace = Article("sci.space.news,sci.astro");
const std::string kArm2 = Article("alt.rec.music", 500);
const std::string kSf = Article("rec.arts.sf.written");

std::vector<SplitCase> BasicCases() {
  return {
      {"single_article", {{"in/news1.bag", kArm}}, {"in/news*.bag", "3"}, 0, {{"arm.Bag", kArm}}},
      {"articles_sorted_in_order_over_bags",
       {{"in/news1.bag", kArm + kSpace + kArm2}, {"in/news2.bag", kSf + kArm}},
       {"in/news?.bag", "8"},
       0,
       {{"arm.Bag", kArm + kArm2 + kArm}, {"rasw.Bag", kSf}, {"ssn.Bag", kSpace}}},
      {"existing_output_bag_is_appended_to",
       {{"in/news1.bag", kArm}, {"arm.Bag", "old contents\n"}},
       {"in/news1.bag", "3"},
       0,
       {{"arm.Bag", "old contents\n" + kArm}}},
      {"empty_bag", {{"in/news1.bag", ""}}, {"in/news1.bag"}, 0, {}},
      {"bytes_before_first_marker_are_an_article",
       {{"in/news1.bag", "stray text\n" + Article("comp.lang.c")}},
       {"in/news1.bag", "3"},
       0,
       {{"clc.Bag", "stray text\n" + Article("comp.lang.c")}}},
      {"bag_without_marker_is_one_article",
       {{"in/news1.bag", "Newsgroups: misc.test\n\nhello\n"}},
       {"in/news1.bag", "2"},
       0,
       {{"mt.Bag", "Newsgroups: misc.test\n\nhello\n"}}},
      {"marker_in_mid_line_starts_an_article",
       {{"in/news1.bag",
         "#! rnews 1\nNewsgroups: alt.a\n\nsee #! rnews inside\n" + Article("sci.b")}},
       {"in/news1.bag", "2"},
       0,
       {{"aa.Bag", "#! rnews 1\nNewsgroups: alt.a\n\nsee "},
        {"sb.Bag", "#! rnews inside\n" + Article("sci.b")}}},
      {"headerless_article_takes_the_next_header",
       {{"in/news1.bag", "#! rnews 5\n\nnone\n" + Article("sci.space")}},
       {"in/news1.bag", "2"},
       0,
       {{"ss.Bag", "#! rnews 5\n\nnone\n" + Article("sci.space")}}},
      {"empty_header_line_runs_into_the_next_line",
       {{"in/news1.bag", "#! rnews\nNewsgroups: \nPath: here\n\nx\n"}},
       {"in/news1.bag", "3"},
       0,
       {{"P.Bag", "#! rnews\nNewsgroups: \nPath: here\n\nx\n"}}},
      // "Newsgroups:" without its blank is another header.
      {"header_without_its_blank_is_not_the_header",
       {{"in/news1.bag", "#! rnews\nX-Newsgroups:alt.x\nNewsgroups: comp.os\n\n"}},
       {"in/news1.bag", "3"},
       0,
       {{"co.Bag", "#! rnews\nX-Newsgroups:alt.x\nNewsgroups: comp.os\n\n"}}},
      {"header_matched_inside_a_longer_header_name",
       {{"in/news1.bag", "#! rnews\nX-Original-Newsgroups: comp.os\nNewsgroups: alt.x\n\n"}},
       {"in/news1.bag", "3"},
       0,
       {{"co.Bag", "#! rnews\nX-Original-Newsgroups: comp.os\nNewsgroups: alt.x\n\n"}}},
      {"leading_commas_are_skipped",
       {{"in/news1.bag", Article(",,alt.rec")}},
       {"in/news1.bag", "3"},
       0,
       {{"ar.Bag", Article(",,alt.rec")}}},
      {"case_is_kept_in_names",
       {{"in/news1.bag", Article("Alt.Rec.Music")}},
       {"in/news1.bag", "8"},
       0,
       {{"ARM.Bag", Article("Alt.Rec.Music")}}},
      {"tail_split_at_blanks_inside_one_argument",
       {{"in/news1.bag", kArm}},
       {"in/news1.bag 2"},
       0,
       {{"ar.Bag", kArm}}},
      {"nul_bytes_in_body_and_before_the_header",
       {{"in/news1.bag", std::string("#! rnews\0\0\nX: \0\nNewsgroups: nul.test\n\n\0\0\0\n", 42) +
                             Article("a.b")}},
       {"in/news1.bag", "3"},
       0,
       {{"ab.Bag", Article("a.b")},
        {"nt.Bag", std::string("#! rnews\0\0\nX: \0\nNewsgroups: nul.test\n\n\0\0\0\n", 42)}}},
      {"bytes_above_127_in_header_and_name",
       {{"in/news1.bag", Article("\xe9t\xe9.\xfc\xe4.z")}},
       {"in/news1.bag", "3"},
       0,
       {{"\xe9\xfcz.Bag", Article("\xe9t\xe9.\xfc\xe4.z")}}},
      {"carriage_return_line_ends",
       {{"in/news1.bag",
         "#! rnews 30\rNewsgroups: cr.only\r\rbody\r#! rnews 9\rNewsgroups: x.y\r\r"}},
       {"in/news1.bag", "2"},
       0,
       {{"co.Bag", "#! rnews 30\rNewsgroups: cr.only\r\rbody\r"},
        {"xy.Bag", "#! rnews 9\rNewsgroups: x.y\r\r"}}},
      {"arguments_after_the_second_are_ignored",
       {{"in/news1.bag", kArm}},
       {"in/news1.bag", "2", "junk"},
       0,
       {{"ar.Bag", kArm}}},
      {"header_value_runs_to_the_last_byte_of_the_bag",
       {{"in/news1.bag", kArm + "#! rnews 9\nNewsgroups: comp.lang.c"}},
       {"in/news1.bag", "3"},
       0,
       {{"arm.Bag", kArm}, {"clc.Bag", "#! rnews 9\nNewsgroups: comp.lang.c"}}},
      {"leading_colons_are_stripped",
       {{"in/news1.bag", Article(":alt.rec")}},
       {"in/news1.bag", "3"},
       0,
       {{"ar.Bag", Article(":alt.rec")}}},
  };
}

// Articles around the size of the 32768-byte buffer, the 32000-byte chunks and
// the 768-byte carry: a marker that begins at each of the last buffer
// positions, a buffer that ends exactly with an article, long articles in the
// middle and at the end of a bag.
std::vector<SplitCase> LengthCases() {
  std::vector<SplitCase> cases;
  const std::string next = Article("sci.next");
  for (std::size_t len : {32000u, 32760u, 32761u, 32762u, 32763u, 32764u, 32765u, 32766u, 32767u,
                          32768u, 32769u, 64768u, 70000u}) {
    std::string big = Article("alt.big", len);
    cases.push_back({"article_of_" + std::to_string(len) + "_then_another",
                     {{"in/news1.bag", big + next}},
                     {"in/news1.bag", "2"},
                     0,
                     {{"ab.Bag", big}, {"sn.Bag", next}}});
  }
  for (std::size_t len : {32768u, 100001u, 1000000u}) {
    std::string big = Article("alt.huge", len);
    cases.push_back({"bag_ending_in_article_of_" + std::to_string(len),
                     {{"in/news1.bag", kArm + big}},
                     {"in/news1.bag", "2"},
                     0,
                     {{"ah.Bag", big}, {"ar.Bag", kArm}}});
  }
  return cases;
}

// MaxNameLen from the second argument, seen in the output bag's name.
std::vector<SplitCase> NameLengthCases() {
  const std::string art = Article("a.b.c.d.e.f.g.h.i.j");
  std::vector<std::pair<std::string, std::string>> table = {
      {"", "a"},         {"0", "a"},          {"-3", "a"},           {"5", "abcde"},
      {"+7", "abcdefg"}, {"9", "abcdefgh"},   {"40000", "abcdefgh"}, {"3x", "a"},
      {"$6", "abcdef"},  {"2147483648", "a"}, {"$FFFFFFFF", "a"},    {"-$A", "a"}};
  std::vector<SplitCase> cases;
  int i = 0;
  for (const auto& [arg, name] : table) {
    std::vector<std::string> args = {"in/news1.bag"};
    if (!arg.empty()) args.push_back(arg);
    cases.push_back({"name_length_" + std::to_string(i++),
                     {{"in/news1.bag", art}},
                     args,
                     0,
                     {{name + ".Bag", art}}});
  }
  return cases;
}

// A pattern of exactly 255 bytes: a long directory part and a full 8.3 name.
std::string PatternOf255Bytes() {
  std::string p;
  while (p.size() + 15 < 255) p += "./";
  return p + "in/newslong.bag";
}

// Which entries the pattern takes in.
std::vector<SplitCase> PatternCases() {
  return {
      {"no_arguments_shows_usage", {{"in/news1.bag", kArm}}, {}, 2, {}, "news1.bag"},
      {"star_bag_lower_case_shows_usage", {{"x.bag", kArm}}, {"*.bag"}, 2, {{"x.bag", kArm}}},
      {"star_bag_upper_case_shows_usage", {{"x.bag", kArm}}, {"*.BAG", "3"}, 2, {{"x.bag", kArm}}},
      {"star_bag_mixed_case_shows_usage", {{"x.bag", kArm}}, {"*.bAg"}, 2, {{"x.bag", kArm}}},
      {"drive_before_star_bag_is_processed",
       {{"x.bag", kArm}},
       {"C:*.BAG", "3"},
       0,
       {{"arm.Bag", kArm}}},
      {"no_match_does_nothing", {{"in/news1.bag", kArm}}, {"in/zz*.bag"}, 0, {}, "news1.bag"},
      {"missing_directory_does_nothing", {}, {"nowhere/*.bag"}, 0, {}},
      {"pattern_matches_without_regard_to_case",
       {{"in/news1.bag", kArm}},
       {"in/NEWS?.BAG", "3"},
       0,
       {{"arm.Bag", kArm}}},
      {"drive_and_backslashes",
       {{"in/news1.bag", kArm}},
       {"C:in\\news?.bag", "3"},
       0,
       {{"arm.Bag", kArm}}},
      {"drive_without_directory_is_the_current_one",
       {{"news1.bag", kArm}},
       {"C:NEWS?.BAG", "3"},
       0,
       {{"arm.Bag", kArm}}},
      {"star_takes_only_names_without_extension",
       {{"in/plain", kArm}, {"in/dotted.txt", kSf}},
       {"in/*", "3"},
       0,
       {{"arm.Bag", kArm}},
       "dotted.txt"},
      {"star_dot_star_takes_every_name",
       {{"in/plain", kArm}, {"in/dotted.txt", kSf}},
       {"in/*.*", "4"},
       0,
       {{"arm.Bag", kArm}, {"rasw.Bag", kSf}}},
      {"names_not_of_dos_form_are_skipped",
       {{"in/news1.bag", kArm},
        {"in/newsletter.bag", kSf},
        {"in/news2.bags", kSf},
        {"in/.news3.bag", kSf},
        {"in/a.b.bag", kSf}},
       {"in/*.bag", "3"},
       0,
       {{"arm.Bag", kArm}},
       ".news3.bag a.b.bag news2.bags newsletter.bag"},
      {"too_long_pattern_matches_nothing",
       {{"in/news1.bag", kArm}},
       {[] {
         std::string p;
         while (p.size() < 260) p += "./";
         return p + "in/news1.bag";
       }()},
       0,
       {},
       "news1.bag"},
      {"pattern_of_255_bytes_is_processed",
       {{"in/newslong.bag", kArm}},
       {PatternOf255Bytes(), "3"},
       0,
       {{"arm.Bag", kArm}}},
      {"pattern_of_256_bytes_matches_nothing_its_first_255_would",
       {{"in/newslong.bag", kArm}},
       {PatternOf255Bytes() + "x", "3"},
       0,
       {},
       "newslong.bag"},
      {"one_letter_name_is_split_and_erased", {{"a", kArm}}, {"a", "3"}, 0, {{"arm.Bag", kArm}}},
      {"full_8_3_name_is_found",
       {{"in/newslong.bag", kArm}},
       {"in/news*.bag", "3"},
       0,
       {{"arm.Bag", kArm}}},
      {"star_dot_star_leaves_a_name_with_two_dots",
       {{"in/a.b.c", kArm}, {"in/plain", kSf}},
       {"in/*.*", "4"},
       0,
       {{"rasw.Bag", kSf}},
       "a.b.c"},
      // "a:b.bag" would be taken for b.bag on drive a:.
      {"name_with_colon_is_never_reported",
       {{"a:b.bag", kArm}, {"b.bag", kSf}},
       {"a*.bag", "3"},
       0,
       {{"a:b.bag", kArm}, {"b.bag", kSf}}},
      // "a\\b.bag" would be taken for b.bag in the directory a, outside the
      // pattern.
      {"name_with_backslash_is_never_reported",
       {{"in/a\\b.bag", kArm}, {"in/a/b.bag", kSf}, {"in/news1.bag", kArm2}},
       {"in/*.bag", "4"},
       0,
       {{"arm.Bag", kArm2}},
       "a\\b.bag"},
      {"pattern_not_of_dos_form_touches_nothing",
       {{"in/newsletter.bag", kArm}, {"in/newslett.bag", kSf}},
       {"in/newsletter.bag", "3"},
       0,
       {},
       "newslett.bag newsletter.bag"},
      // The directory "1:" and the file "1:news.bag" here: the search would
      // list the one and the path would name the other.
      {"colon_in_the_directory_that_is_no_drive_matches_nothing",
       {{"1:/news.bag", kArm}, {"1:news.bag", kSf}},
       {"1:news.bag", "4"},
       0,
       {{"1:news.bag", kSf}}},
  };
}

// Failures: exit code 1, the input kept, every earlier article in place.
std::vector<SplitCase> FailureCases() {
  return {
      // The bag stays, and what it gave before the fatal error is taken back:
      // the bag that its split made is left empty.
      {"no_header_anywhere",
       {{"in/news1.bag", kArm + "#! rnews 5\n\nnone\n"}},
       {"in/news1.bag", "3"},
       1,
       {{"arm.Bag", ""}},
       "news1.bag"},
      {"empty_header_at_end_of_bag",
       {{"in/news1.bag", kArm + "#! rnews 5\nNewsgroups: \n\n"}},
       {"in/news1.bag", "3"},
       1,
       {{"arm.Bag", ""}},
       "news1.bag"},
      {"name_with_slash",
       {{"in/news1.bag", Article("alt./etc")}},
       {"in/news1.bag", "3"},
       1,
       {},
       "news1.bag"},
      {"name_with_backslash",
       {{"in/news1.bag", Article("alt.\\x")}},
       {"in/news1.bag", "3"},
       1,
       {},
       "news1.bag"},
      {"name_with_colon",
       {{"in/news1.bag", Article("alt.:x")}},
       {"in/news1.bag", "3"},
       1,
       {},
       "news1.bag"},
      {"slash_beyond_the_name_length_is_harmless",
       {{"in/news1.bag", Article("alt./etc")}},
       {"in/news1.bag", "1"},
       0,
       {{"a.Bag", Article("alt./etc")}}},
      {"nothing_after_leading_commas",
       {{"in/news1.bag", Article(", alt")}},
       {"in/news1.bag", "3"},
       1,
       {},
       "news1.bag"},
  };
}

// Marker lines that carry a byte count. A count ends its article when the bag
// confirms it (the next marker or the end of the bag stands exactly that many
// bytes after the line): markers that the article quotes inside those bytes
// start nothing. Any other count changes nothing.
using MarkerLine = std::string (*)(std::size_t rest);  // rest: the bytes after the line

std::string ExactCount(std::size_t rest) { return "#! rnews " + std::to_string(rest) + "\n"; }
std::string OneTooMany(std::size_t rest) { return "#! rnews " + std::to_string(rest + 1) + "\n"; }
std::string OneTooFew(std::size_t rest) { return "#! rnews " + std::to_string(rest - 1) + "\n"; }
std::string NoCount(std::size_t) { return "#! rnews\n"; }
std::string CarriageReturn(std::size_t rest) { return "#! rnews " + std::to_string(rest) + "\r\n"; }
// Wrapped to 32 bits, this count would land on the next marker.
std::string PlusFourGiB(std::size_t rest) {
  return "#! rnews " + std::to_string(rest + (std::size_t{1} << 32)) + "\n";
}

// `n` bytes of lines of text, ending in a line feed.
std::string Filler(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "The quick brown fox jumps over the lazy dog.\n";
  s.resize(n);
  if (n > 0) s.back() = '\n';
  return s;
}

// An article like those that discuss the batch format.
struct Quoting {
  std::string text;
  std::size_t quote;  // where its first quoted marker begins
};

// An article of `size` bytes (0: as short as it can be) to news.software.b
// whose body quotes a marker in mid-line at offset `at` (0: straight after its
// header) and then, at a line start, a sample article with its own header.
Quoting QuotingArticle(MarkerLine line, std::size_t size = 0, std::size_t at = 0) {
  const std::string header = "Newsgroups: news.software.b\nSubject: batches\n\n";
  const std::string quote =
      "Each article has a line like '#! rnews 512' giving its size, as here:\n"
      "#! rnews 1234\nNewsgroups: misc.test\nSubject: sample\n\nThe sample.\n";
  const std::size_t lead = quote.find("#! rnews");
  std::string marker = line(0);
  for (;;) {  // the line's length depends on the count it carries
    std::size_t front = marker.size() + header.size() + lead;
    std::size_t first = at == 0 ? front : at;
    std::size_t total = size == 0 ? first - lead + quote.size() : size;
    if (first < front || total < first - lead + quote.size()) throw std::invalid_argument("size");
    std::string counted = line(total - marker.size());
    if (counted.size() == marker.size()) {
      std::string text = counted + header;
      text += Filler(first - front) + quote;
      text += Filler(total - text.size());
      return {text, first};
    }
    marker = counted;
  }
}

std::vector<SplitCase> CountCases() {
  const std::string rest = "Newsgroups: sci.next\nSubject: next\n\nThe next article.\n";
  const std::string next = ExactCount(rest.size()) + rest;
  std::vector<SplitCase> cases;
  auto one_article = [&](const std::string& name, const Quoting& q) {
    cases.push_back({name,
                     {{"in/news1.bag", q.text + next}},
                     {"in/news1.bag", "3"},
                     0,
                     {{"nsb.Bag", q.text}, {"sn.Bag", next}}});
  };
  // The first quoted marker ends the article; the sample's header names the
  // bag of the rest.
  auto cut = [&](const std::string& name, const Quoting& q) {
    cases.push_back({name,
                     {{"in/news1.bag", q.text + next}},
                     {"in/news1.bag", "3"},
                     0,
                     {{"mt.Bag", q.text.substr(q.quote)},
                      {"nsb.Bag", q.text.substr(0, q.quote)},
                      {"sn.Bag", next}}});
  };
  one_article("count_takes_in_quoted_markers", QuotingArticle(ExactCount));
  cut("count_one_too_many_is_not_read", QuotingArticle(OneTooMany));
  cut("count_one_too_few_is_not_read", QuotingArticle(OneTooFew));
  cut("no_count", QuotingArticle(NoCount));
  cut("count_before_a_carriage_return_is_not_read", QuotingArticle(CarriageReturn));
  cut("count_past_four_gib_is_not_wrapped", QuotingArticle(PlusFourGiB));
  for (std::size_t size : {0u, 40000u}) {
    Quoting q = QuotingArticle(ExactCount, size);
    cases.push_back(
        {"count_lands_on_the_end_of_the_bag" + (size == 0 ? "" : "_of_" + std::to_string(size)),
         {{"in/news1.bag", next + q.text}},
         {"in/news1.bag", "3"},
         0,
         {{"nsb.Bag", q.text}, {"sn.Bag", next}}});
  }
  {
    // A batch as a news server writes it: every count right, two articles
    // quoting markers, one of them longer than the buffer.
    Quoting q1 = QuotingArticle(ExactCount), q2 = QuotingArticle(ExactCount, 50000, 40000);
    cases.push_back({"counted_batch_with_two_quoting_articles",
                     {{"in/news1.bag", next + q1.text + next + next + q2.text + next}},
                     {"in/news1.bag", "3"},
                     0,
                     {{"nsb.Bag", q1.text + q2.text}, {"sn.Bag", next + next + next + next}}});
  }
  for (MarkerLine line : {OneTooMany, PlusFourGiB}) {
    for (std::size_t size : {0u, 40000u}) {  // the end beyond the buffer: a read to confirm
      Quoting q = QuotingArticle(line, size);
      cases.push_back({std::string("count_runs_past_the_end_of_the_bag_") +
                           (line == OneTooMany ? "by_one" : "by_four_gib") +
                           (size == 0 ? "" : "_of_" + std::to_string(size)),
                       {{"in/news1.bag", next + q.text}},
                       {"in/news1.bag", "3"},
                       0,
                       {{"mt.Bag", q.text.substr(q.quote)},
                        {"nsb.Bag", q.text.substr(0, q.quote)},
                        {"sn.Bag", next}},
                       "",
                       true});
    }
  }
  // Counted ends around the buffer's edge and the chunks: from 32761 on, the
  // bytes that confirm the count lie beyond the first buffer.
  for (std::size_t size : {32760u, 32761u, 32762u, 32767u, 32768u, 32769u, 64768u, 100000u}) {
    one_article("count_ends_article_of_" + std::to_string(size), QuotingArticle(ExactCount, size));
  }
  cut("count_one_too_many_on_article_of_40000", QuotingArticle(OneTooMany, 40000));
  // Quotes met only after refills: across the first buffer's edge, and in
  // the buffer that holds the counted end.
  one_article("count_with_quote_across_the_buffer_edge", QuotingArticle(ExactCount, 70000, 32763));
  one_article("count_with_quote_after_three_chunks", QuotingArticle(ExactCount, 100000, 97000));
  cut("count_one_too_few_with_quote_after_three_chunks", QuotingArticle(OneTooFew, 100000, 97000));
  return cases;
}

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Run) {
  const SplitCase& c = GetParam();
  TempDir dir;
  std::filesystem::create_directory(dir / "in");
  for (const auto& [name, content] : c.files) dir.Write(name, content);

  RunOptions options{c.args, dir.path()};
  if (c.stale) {
    options.pause_at = {1};
    options.env = {"MORVEX_PAUSE_AHEAD_MS=61000", "MORVEX_PAUSE_AHEAD_WALL=1"};
  }
  RunResult r = RunMorvex(options);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.out, "") << "nothing goes to standard output";
  // Without a terminal the window's text goes to standard error, as plain
  // lines: no escape sequences, no bell.
  EXPECT_EQ(r.err.find_first_of("\x1b\a"), std::string::npos) << r.err;
  EXPECT_EQ(dir.ListFiles(), Join(c.bags));
  for (const auto& [name, content] : c.bags) {
    std::string got = dir.Read(name);
    EXPECT_EQ(got.size(), content.size()) << name;
    EXPECT_TRUE(got == content) << name << " differs";
  }
  EXPECT_EQ(dir.ListFiles("in"), c.left_in);
}

std::string CaseName(const testing::TestParamInfo<SplitCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Basic, SplitTest, testing::ValuesIn(BasicCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Lengths, SplitTest, testing::ValuesIn(LengthCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(NameLength, SplitTest, testing::ValuesIn(NameLengthCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Patterns, SplitTest, testing::ValuesIn(PatternCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Failures, SplitTest, testing::ValuesIn(FailureCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Counts, SplitTest, testing::ValuesIn(CountCases()), CaseName);

// Entries that the search must pass over, and a bag that can't be erased.
TEST(SplitEntries, ReadOnlyBagIsSplitAndKeptDirectoriesAndFifosAreSkipped) {
  TempDir dir;
  dir.Write("in/news1.bag", kArm);
  dir.Write("in/news2.bag", kSf);
  chmod((dir / "in/news2.bag").c_str(), 0444);
  std::filesystem::create_directory(dir / "in/news3.bag");
  mkfifo((dir / "in/news4.bag").c_str(), 0644);
  RunResult r = RunMorvex({{"in/news?.bag", "4"}, dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.Read("arm.Bag"), kArm);
  EXPECT_EQ(dir.Read("rasw.Bag"), kSf);
  EXPECT_EQ(dir.ListFiles("in"), "news2.bag") << "the read-only bag stays, also for root";
  EXPECT_TRUE(std::filesystem::is_directory(dir / "in/news3.bag"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "in/news4.bag"));
}

TEST(SplitEntries, OutputBagThatCannotBeOpenedIsNeverEmptied) {
  for (bool as_directory : {false, true}) {
    TempDir dir;
    dir.Write("in/news1.bag", kArm + kSf);
    if (as_directory) {
      std::filesystem::create_directory(dir / "rasw.Bag");
    } else {
      dir.Write("rasw.Bag", "precious\n");
      chmod((dir / "rasw.Bag").c_str(), 0444);
    }
    RunResult r = RunMorvex({{"in/news1.bag", "4"}, dir.path()});
    EXPECT_EQ(r.exit_code, 1);
    // The article before the failure is taken back: the bag stays.
    EXPECT_EQ(dir.Read("arm.Bag"), "");
    if (!as_directory) {
      EXPECT_EQ(dir.Read("rasw.Bag"), "precious\n");
    }
    EXPECT_EQ(dir.ListFiles("in"), "news1.bag");
  }
}

TEST(SplitEntries, SymlinkedBagIsFollowed) {
  TempDir dir;
  dir.Write("store/real.dat", kArm);
  std::filesystem::create_symlink(dir / "store/real.dat", dir / "link.bag");
  RunResult r = RunMorvex({{"C:LINK.BAG", "3"}, dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.Read("arm.Bag"), kArm);
}

}  // namespace
