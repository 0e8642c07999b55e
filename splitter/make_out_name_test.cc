/*
 * Checks how a newsgroup list becomes an output name: the first character of each dot-separated
 * part of the first group, up to MaxNameLen. Limit and result pass through globals, so the limit
 * is set before each call.
 */
#include "splitter/make_out_name.h"

#include <gtest/gtest.h>

#include "splitter/split_state.h"

namespace {

PString NameFor(const char* value, int max_len) {
  MaxNameLen = static_cast<std::int16_t>(max_len);
  EXPECT_TRUE(MakeOutName(PString(value))) << value;
  return OutName;
}

// The character after a dot is taken even if it is a dot: "a..b.c" gives "a", the second dot, then
// "c".
TEST(MakeOutName, Table) {
  const struct {
    const char* value;
    int max_len;
    const char* name;
  } cases[] = {
      {"alt.rec.music", 3, "arm"},
      {"alt.rec.music", 2, "ar"},
      {"alt.rec.music", 1, "a"},
      {"alt.rec.music", 8, "arm"},
      {"alt.rec.music\r\nPath: x.y.z", 8, "arm"},
      {"sci.space.news,sci.astro", 8, "ssn"},
      {"rec.arts.sf.written", 4, "rasw"},
      {"rec.arts.sf.written", 3, "ras"},
      {"a.b.c.d.e.f.g.h.i.j", 8, "abcdefgh"},
      {"Alt.Rec.Music", 8, "ARM"},
      {"junk", 8, "j"},
      {"alt.", 8, "a"},
      {".foo.bar", 8, ".b"},
      {".foo.bar", 1, "."},
      {"a..b", 8, "a."},
      {"a..b.c", 8, "a.c"},
      {"a.b..c.d", 8, "ab.d"},
      {"x.y\tz.w", 8, "xy"},
      {"x.y\x01z.w", 8, "xy"},
      {"\xe9t\xe9.\x81x", 8, "\xe9\x81"},
      {",alt.rec", 8, "ar"},
      {",,,sci.space", 8, "ss"},
      {"alt./etc", 1, "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameFor(c.value, c.max_len), c.name) << c.value;
}

TEST(MakeOutName, PathSeparatorsAndEmptyNamesAreRefused) {
  for (const char* value : {"alt./etc", "a.\\b", "a.:b", ",", ", alt", ",\r\n"}) {
    // With a limit of 1, "alt./etc" would pass, as in the table above: the slash is never taken.
    MaxNameLen = 8;
    EXPECT_FALSE(MakeOutName(PString(value))) << value;
  }
}

}  // namespace
