#include "filehandle/file_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

// Bytes of a bag larger than one block of the re-read.
std::string Bytes(std::size_t n, char salt) {
  std::string s(n, 0);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + salt) % 26);
  return s;
}

TEST(BagDigest, PiecesGiveTheDigestOfTheWhole) {
  std::string text = Bytes(100000, 1);
  BagDigest whole, pieces;
  DigestStart(&whole);
  DigestAdd(&whole, text.data(), text.size());
  DigestStart(&pieces);
  for (std::size_t at = 0; at < text.size(); at += 32000) {
    DigestAdd(&pieces, text.data() + at, std::min<std::size_t>(32000, text.size() - at));
  }
  EXPECT_EQ(pieces.length, 100000);
  EXPECT_EQ(DigestValue(pieces), DigestValue(whole));
  BagDigest other;
  DigestStart(&other);
  text[99999] ^= 1;
  DigestAdd(&other, text.data(), text.size());
  EXPECT_NE(DigestValue(other), DigestValue(whole));
  DigestStart(&other);
  EXPECT_EQ(other.length, 0);
}

// What the re-read tells: an append keeps the digested bytes, a rewrite of
// the same size, a larger or a smaller one does not, and neither does a
// change in the last byte or the first.
TEST(BagDigest, TheReReadTellsAnAppendFromARewrite) {
  TempDir dir;
  const std::string split = Bytes(70000, 1);
  struct Row {
    std::string now;
    bool holds;
    bool tail_holds;  // what a look at the last 1000 bytes split tells
    const char* what;
  };
  std::string last = split;
  last.back() ^= 1;
  std::string first = split;
  first.front() ^= 1;
  const Row rows[] = {
      {split, true, true, "unchanged"},
      {split + Bytes(5000, 2), true, true, "appended to"},
      {Bytes(70000, 3), false, false, "rewritten, same size"},
      {Bytes(90000, 3), false, false, "rewritten, larger"},
      {Bytes(100, 3), false, false, "rewritten, smaller"},
      {split.substr(0, 69999), false, false, "cut by one byte"},
      {last, false, false, "last byte changed"},
      {first, false, true, "first byte changed: only the whole re-read sees it"},
      {"", false, false, "emptied"},
  };
  BagDigest digest;
  DigestStart(&digest);
  DigestAdd(&digest, split.data(), split.size());
  for (const Row& row : rows) {
    dir.Write("in.bag", row.now);
    int fd = open((dir / "in.bag").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FileHoldsDigested(fd, digest), row.holds) << row.what;
    EXPECT_EQ(FileHoldsBytes(fd, 69000, split.data() + 69000, 1000), row.tail_holds) << row.what;
    close(fd);
  }
  BagDigest none;
  DigestStart(&none);
  EXPECT_TRUE(FileHoldsDigested(-1, none)) << "nothing digested, nothing to hold";
  EXPECT_FALSE(FileHoldsDigested(-1, digest));
}

}  // namespace
