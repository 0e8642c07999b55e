// The digest of bytes split from the middle of a bag (the articles added to
// a packed bag behind its packed stream, or to a bag split before under
// another name): the re-read that tells whether the bag still holds them
// reads them where they are, not from the bag's first byte.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "filehandle/file_digest.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(PinnedDigest, BytesDigestedFromAnOffsetAreReadAgainThere) {
  TempDir dir;
  std::string head(5000, 'h');  // what stood in front of them: other bytes
  std::string added;
  for (int i = 0; added.size() < 80000; ++i) added += "added line " + std::to_string(i) + "\n";
  for (FileOffset start : {FileOffset{5000}, FileOffset{1}}) {
    std::string bag = head.substr(0, static_cast<std::size_t>(start)) + added;
    dir.Write("in.bag", bag);
    BagDigest digest;
    DigestStart(&digest, start);
    DigestAdd(&digest, added.data(), added.size());
    int fd = open((dir / "in.bag").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(FileHoldsDigested(fd, digest)) << start << ": still there, after other bytes";
    close(fd);
    // The same bytes at the bag's start, as a rewrite would put them.
    dir.Write("in.bag", added + head);
    fd = open((dir / "in.bag").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(FileHoldsDigested(fd, digest)) << start << ": moved to the start";
    close(fd);
  }
}

}  // namespace
