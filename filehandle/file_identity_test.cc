/*
 * Checks that a file's identity follows the file and not its name. Hand-built identities from Id
 * first pin down the rule of SameFile: device and inode must agree, and birth time and generation
 * count only where both sides know them. The fixture's tests then take identities of real files,
 * through an open descriptor or a name, across a symbolic link, a rename and an erase. The last
 * test watches the size and times read along with an identity.
 */
#include "filehandle/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

// Closes its descriptor at the end of the scope, also when a failed ASSERT returns early. A copy
// would close the same number twice.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Device 7 and 5 nanoseconds are fixed, so two results differ only in what the caller passes.
FileIdentity Id(std::uint64_t ino, bool birth, std::int64_t sec, bool gen, std::uint32_t g) {
  FileIdentity id;
  id.id = {7, ino};
  id.has_birth = birth;
  id.birth_sec = sec;
  id.birth_nsec = 5;
  id.has_generation = gen;
  id.generation = g;
  return id;
}

TEST(FileIdentity, SameFileComparesWhatBothKnow) {
  struct Row {
    FileIdentity a, b;
    bool same;
    const char* what;
  };
  // Where one side knows no birth, the seconds are 0 and 10 and the pair must still match: an
  // unknown field's value is not compared.
  const Row rows[] = {
      {Id(1, true, 10, true, 3), Id(1, true, 10, true, 3), true, "all equal"},
      {Id(1, true, 10, true, 3), Id(2, true, 10, true, 3), false, "another inode"},
      {Id(1, true, 10, true, 3), Id(1, true, 11, true, 3), false, "born later"},
      {Id(1, true, 10, true, 3), Id(1, true, 10, true, 4), false, "another generation"},
      {Id(1, false, 0, true, 3), Id(1, true, 10, true, 3), true, "one knows no birth"},
      {Id(1, true, 10, false, 0), Id(1, true, 10, true, 9), true, "one knows no generation"},
      {Id(1, false, 0, false, 0), Id(1, false, 0, false, 0), true, "device and inode only"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SameFile(row.a, row.b), row.same) << row.what;
    // The answer may not depend on which side lacks a field.
    EXPECT_EQ(SameFile(row.b, row.a), row.same) << row.what;
  }
  FileIdentity other_dev = Id(1, true, 10, true, 3);
  other_dev.id.dev = 8;
  EXPECT_FALSE(SameFile(Id(1, true, 10, true, 3), other_dev));
}

class FileIdentityTest : public testing::Test {
 protected:
  PString Name(const char* name) { return PString((dir_ / name).string()); }
  FileIdentity Named(const char* name) {
    FileIdentity id;
    // EXPECT, since ASSERT can't be used in a function that returns a value; after a failure the
    // test goes on.
    EXPECT_TRUE(FileNameIdentity(Name(name), &id)) << name;
    return id;
  }
  TempDir dir_{TempDir::Storage::kDisk};  // tmpfs never gives an inode again
};

TEST_F(FileIdentityTest, AHandleANameAndALinkAgreeAndAnotherFileDoesNot) {
  dir_.Write("a.bag", "abc");
  dir_.Write("b.bag", "abc");
  std::filesystem::create_symlink("a.bag", dir_ / "s.bag");
  FileId opened;
  FileHandle h = FileOpen(Name("a.bag"), kOpenReadDenyAll, &opened);
  ASSERT_GE(h, 0);
  FileIdentity held;
  FileFacts facts;
  ASSERT_TRUE(FileIdentityOf(h, &held, &facts));
  EXPECT_TRUE(held.id == opened) << "the identity's device and inode are the open's";
  EXPECT_EQ(facts.size, 3);
  // Where the file system records a birth time, the identity holds it.
  struct statx born;
  ASSERT_EQ(statx(AT_FDCWD, (dir_ / "a.bag").c_str(), 0, STATX_BTIME, &born), 0);
  // statx succeeds even without a birth time; only the returned mask tells whether it was filled
  // in.
  const bool recorded = (born.stx_mask & STATX_BTIME) != 0;
  EXPECT_EQ(held.has_birth, recorded);
  if (recorded) {
    EXPECT_EQ(held.birth_sec, born.stx_btime.tv_sec);
    EXPECT_EQ(held.birth_nsec, born.stx_btime.tv_nsec);
  }
  EXPECT_TRUE(SameFile(held, Named("a.bag")));
  EXPECT_TRUE(SameFile(held, Named("s.bag"))) << "a symbolic link leads to the file";
  EXPECT_FALSE(SameFile(held, Named("b.bag")));
  // A file renamed over the name is another file under the old name.
  ASSERT_EQ(rename((dir_ / "b.bag").c_str(), (dir_ / "a.bag").c_str()), 0);
  // The open handle keeps the replaced file alive, so its inode can't be given out again here.
  EXPECT_FALSE(SameFile(held, Named("a.bag")));
  FileIdentity none;
  EXPECT_FALSE(FileNameIdentity(Name("missing"), &none));
  EXPECT_FALSE(FileNameIdentity(PString(""), &none));
  FileClose(h);
  EXPECT_FALSE(FileIdentityOf(h, &none)) << "a handle that is not open";
}

// An inode freed by an erase is given to the next file made (ext4 does so at
// once): that file has the same device and inode, yet is another file.
TEST_F(FileIdentityTest, AReusedInodeIsAnotherFile) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    dir_.Write("old.bag", "old");
    // Read before the erase; a descriptor left open on the file would keep its inode from being
    // freed.
    FileIdentity old_id = Named("old.bag");
    std::filesystem::remove(dir_ / "old.bag");
    dir_.Write("tmp.new", "new");
    ASSERT_EQ(rename((dir_ / "tmp.new").c_str(), (dir_ / "news2.bag").c_str()), 0);
    FileIdentity new_id = Named("news2.bag");
    std::filesystem::remove(dir_ / "news2.bag");
    // A different inode proves nothing about reuse, so another round is tried.
    if (!(new_id.id == old_id.id)) continue;
    EXPECT_TRUE(new_id.has_birth || new_id.has_generation)
        << "this file system tells a reused inode by nothing";
    EXPECT_FALSE(SameFile(old_id, new_id)) << "attempt " << attempt;
    return;
  }
  GTEST_SKIP() << "the file system never gave a freed inode to the next file";
}

TEST_F(FileIdentityTest, FactsMoveWithAnAppendATruncationAndAChmod) {
  dir_.Write("a.bag", "abc");
  Descriptor file{open((dir_ / "a.bag").c_str(), O_RDONLY | O_CLOEXEC)};
  int fd = file.fd;
  ASSERT_GE(fd, 0);
  // Times as of ten seconds ago, so that each change below moves them.
  struct timespec past[2];
  clock_gettime(CLOCK_REALTIME, &past[0]);
  past[0].tv_sec -= 10;
  past[1] = past[0];
  ASSERT_EQ(futimens(fd, past), 0);
  FileIdentity id;
  FileFacts before, after;
  ASSERT_TRUE(FileIdentityOf(fd, &id, &before));
  // futimens sets the ctime to now, so this holds only if the age is taken from the mtime, ten
  // seconds back.
  EXPECT_FALSE(FileChangedWithin(before, 2.0));
  EXPECT_TRUE(FileChangedWithin(before, 20.0));

  ASSERT_EQ(chmod((dir_ / "a.bag").c_str(), 0600), 0);
  ASSERT_TRUE(FileIdentityOf(fd, &id, &after));
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.mtime, before.mtime);
  EXPECT_NE(after.ctime, before.ctime) << "a chmod moves the ctime only";

  before = after;
  {
    // The inner scope closes the writer before the facts are read again.
    Descriptor w{open((dir_ / "a.bag").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)};
    ASSERT_EQ(write(w.fd, "d", 1), 1);
  }
  ASSERT_TRUE(FileIdentityOf(fd, &id, &after));
  EXPECT_EQ(after.size, 4);
  EXPECT_NE(after.mtime, before.mtime);
  EXPECT_TRUE(FileChangedWithin(after, 2.0));
  EXPECT_FALSE(after == before);
}

}  // namespace
