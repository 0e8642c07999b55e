/*
 * Table tests for two modules: wildcard matching on the 11-byte form, and the path splitting and
 * conversion that a directory search applies around it.
 */
#include "platform/dos_name.h"

#include <gtest/gtest.h>

#include "platform/dos_path.h"

namespace {

bool Matches(std::string_view pattern, std::string_view name) {
  auto p = ExpandPattern(pattern);
  auto n = ExpandEntryName(name);
  return p && n && DosNameMatches(*p, *n);
}

// "NEWS?.BAG" has '?' as its fifth byte and blanks up to the eighth. The '?' takes the padding
// blank of "NEWS" or the 7 of "news7", but the sixth byte of "NEWS12" is '2' against a blank.
TEST(DosWildcards, Table) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"NEWS?.BAG", "NEWS.BAG", true},  // '?' matches the padding blank
      {"NEWS?.BAG", "news7.bag", true},
      {"NEWS?.BAG", "NEWS12.BAG", false},
      {"news*.bag", "NEWSLONG.BAG", true},
      {"news*.bag", "news.bag", true},
      {"*", "plain", true},
      {"*", "plain.txt", false},
      {"*.*", "plain", true},
      {"*.*", "a.b", true},
      {"*.", "plain", true},
      {"*.", "plain.txt", false},
      {"n*s.bag", "nothing.bag", true},  // characters after '*' are ignored
      {"*.b*", "x.bat", true},
      {"*.bag", "x.bags", false},
      {"*.bag", "newsletter.bag", false},
      {"*.bag", "a.b.bag", false},
      {"*.bag", ".bag", false},
      {"?????????.bag", "a.bag", false},  // a field longer than 8 matches nothing
      {"newsletter.bag", "newslett.bag", false},
      {"x.bag", "X.BAG", true},
      {"\xe9.bag", "\xc9.bag", false},  // only a-z fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Matches(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

// The separator stays in the result, so the name starts at the result's length: "C:NEWS?.BAG"
// gives "C:" and leaves "NEWS?.BAG".
TEST(DirectoryPart, EndsAtTheLastSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"NEWS?.BAG", ""},
      {"C:NEWS?.BAG", "C:"},
      {"C:\\news\\x.bag", "C:\\news\\"},
      {"in/news*.bag", "in/"},
      {"a\\b/c", "a\\b/"},
      {"/abs/x", "/abs/"},
      {"dir\\", "dir\\"},
      {"", ""},
  };
  for (const auto& [path, dir] : cases) EXPECT_EQ(DirectoryPart(PString(path)), dir) << path;
}

TEST(SystemPath, DropsTheDriveAndTurnsBackslashes) {
  // The drive letters at the edges are drives, the bytes just beyond not.
  const std::pair<const char*, const char*> cases[] = {
      {"C:NEWS.BAG", "NEWS.BAG"},
      {"c:\\news\\x.bag", "/news/x.bag"},
      {"in\\x", "in/x"},
      {"1:x", "1:x"},
      {"ab:x", "ab:x"},
      {"C:", ""},
      {"A:x", "x"},
      {"Z:x", "x"},
      {"a:x", "x"},
      {"z:x", "x"},
      {"@:x", "@:x"},
      {"[:x", "[:x"},
      {"`:x", "`:x"},
      {"{:x", "{:x"},
  };
  for (const auto& [path, sys] : cases) {
    char out[256];
    ToSystemPath(path, out);
    EXPECT_STREQ(out, sys) << path;
  }
  // A part ending in a colon passes only as a letter and that colon: "in/C:" fails on its length,
  // "1:" and "[:" on their first byte.
  EXPECT_FALSE(HasStrayColon("C:"));
  EXPECT_FALSE(HasStrayColon("in/"));
  EXPECT_TRUE(HasStrayColon("a:b:"));
  EXPECT_TRUE(HasStrayColon("1:"));
  EXPECT_TRUE(HasStrayColon("in/C:"));
  EXPECT_FALSE(HasStrayColon("z:"));
  EXPECT_TRUE(HasStrayColon("[:"));
  EXPECT_FALSE(HasStrayColon("z:"));
  EXPECT_TRUE(HasStrayColon("[:"));
}

}  // namespace
