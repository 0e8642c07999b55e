// A bag larger than 4 GiB: offsets, positions and byte counts are 64-bit all
// the way, so the article after the 4 GiB one is found and copied where it
// stands. Runs when MORVEX_LARGE_TESTS is set and the disk has room for the
// copy.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

// The bytes of zeros in the middle of each bag: just over 4 GiB.
constexpr off_t kHole = (off_t{4} << 30) + 12345;

// Room on the disk for the bag's copy, or a reason to skip.
bool RoomForCopy(const TempDir& dir) {
  struct statvfs fs;
  if (statvfs(dir.path().c_str(), &fs) != 0) return false;
  return static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize) >= 2.5 * kHole;
}

// A sparse bag in/news1.bag: `first`, kHole zeros, then `last`.
bool WriteSparseBag(const TempDir& dir, const std::string& first, const std::string& last) {
  std::filesystem::create_directory(dir / "in");
  int fd = open((dir / "in/news1.bag").c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return false;
  off_t at = static_cast<off_t>(first.size()) + kHole;
  bool written = pwrite(fd, first.data(), first.size(), 0) == static_cast<ssize_t>(first.size()) &&
                 pwrite(fd, last.data(), last.size(), at) == static_cast<ssize_t>(last.size());
  close(fd);
  return written;
}

// Splits a sparse bag of `first`, kHole zeros and `last`: the first article
// goes to ab.Bag whole, the one after it (from the second byte of `last`)
// to sa.Bag.
void SplitsPastFourGiB(const std::string& first, const std::string& last) {
  if (std::getenv("MORVEX_LARGE_TESTS") == nullptr) GTEST_SKIP() << "set MORVEX_LARGE_TESTS=1";
  TempDir dir(TempDir::Storage::kDisk);
  if (!RoomForCopy(dir)) GTEST_SKIP() << "not enough free disk for a 4 GiB copy";
  ASSERT_TRUE(WriteSparseBag(dir, first, last));
  RunResult r = RunMorvex({{"in/*.bag", "2"}, dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(std::filesystem::file_size(dir / "ab.Bag"), first.size() + kHole + 1);
  EXPECT_EQ(dir.Read("sa.Bag"), last.substr(1));
  EXPECT_FALSE(dir.Exists("in/news1.bag"));
}

// The first article's body is a hole of zeros.
TEST(Large, ArticleBeyondFourGiB) {
  SplitsPastFourGiB("#! rnews\nNewsgroups: alt.big\n\n",
                    "\n#! rnews\nNewsgroups: sci.after\n\nlast\n");
}

// A byte count past 4 GiB ends its article: the marker that the article
// quotes at its start would otherwise begin a headerless article of 4 GiB.
TEST(Large, CountBeyondFourGiB) {
  const std::string rest = "Newsgroups: alt.big\n\nIt quotes '#! rnews 512' first.\n";
  const std::string after = "Newsgroups: sci.after\n\nlast\n";
  SplitsPastFourGiB("#! rnews " + std::to_string(rest.size() + kHole + 1) + "\n" + rest,
                    "\n#! rnews " + std::to_string(after.size()) + "\n" + after);
}

}  // namespace
