#include "filehandle/shared_fs.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "filehandle/file_erase.h"
#include "filehandle/file_identity.h"
#include "filehandle/file_lease.h"
#include "tests/support/temp_dir.h"

namespace {

// The file system type that the system's answers give while not 0: stands
// for a file of this machine's being on such a file system.
long FakeType = 0;

}  // namespace

// The type look-ups pass through here, so that a test can say which file
// system a local file is on.
extern "C" int fstatfs(int fd, struct statfs* buf) noexcept {
  using Real = int (*)(int, struct statfs*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fstatfs"));
  int result = real(fd, buf);
  if (result == 0 && FakeType != 0) buf->f_type = static_cast<decltype(buf->f_type)>(FakeType);
  return result;
}

extern "C" int statfs(const char* path, struct statfs* buf) noexcept {
  using Real = int (*)(const char*, struct statfs*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "statfs"));
  int result = real(path, buf);
  if (result == 0 && FakeType != 0) buf->f_type = static_cast<decltype(buf->f_type)>(FakeType);
  return result;
}

namespace {

struct TypeRow {
  const char* name;
  long type;
  bool shared;
};

const TypeRow kTypes[] = {
    {"NFS", 0x6969, true},        {"FUSE", 0x65735546, true},     {"CIFS", 0xFF534D42, true},
    {"SMB2", 0xFE534D42, true},   {"9p", 0x01021997, true},       {"Ceph", 0x00C36400, true},
    {"AFS", 0x5346414F, true},    {"kAFS", 0x6B414653, true},     {"Lustre", 0x0BD00BD0, true},
    {"GPFS", 0x47504653, true},   {"GFS2", 0x01161970, true},     {"OCFS2", 0x7461636F, true},
    {"ext4", 0xEF53, false},      {"tmpfs", 0x01021994, false},   {"XFS", 0x58465342, false},
    {"Btrfs", 0x9123683E, false}, {"overlay", 0x794C7630, false}, {"ZFS", 0x2FC12FC1, false},
};

class SharedFsTest : public testing::Test {
 protected:
  void TearDown() override { FakeType = 0; }
  TempDir dir_;
};

// A 32-bit magic number that comes back sign-extended (f_type is signed)
// is the same type.
TEST_F(SharedFsTest, TheTypeTableTellsTheFileSystemsWhereALeaseSeesNotEveryWriter) {
  for (const TypeRow& row : kTypes) {
    EXPECT_EQ(SharedFsType(row.type), row.shared) << row.name;
    const long sign_extended = static_cast<long>(static_cast<std::int32_t>(row.type));
    EXPECT_EQ(SharedFsType(sign_extended), row.shared) << row.name << " sign-extended";
  }
}

// Through the system's answers: a bag on such a file system gets no lease
// (it is split as where none can be had), a bag elsewhere gets one; its
// erase goes through a plain rename aside and leaves nothing aside. Each
// type has a directory of its own: a directory's type is asked once.
TEST_F(SharedFsTest, ABagOnSuchAFileSystemHasNoLeaseAndIsErasedThroughAPlainRename) {
  for (const TypeRow& row : kTypes) {
    const std::string bag = std::string(row.name) + "/a.bag";
    dir_.Write(bag, "split");
    PString name((dir_ / bag).string().c_str());
    FakeType = row.type;
    FileHandle held = FileOpen(name, kOpenReadDenyAll);
    ASSERT_GE(held, 0);
    EXPECT_EQ(FileOnSharedFs(held), row.shared) << row.name;
    EXPECT_EQ(PathDirOnSharedFs((dir_ / bag).c_str()), row.shared) << row.name;
    EXPECT_EQ(FileTakeLease(held), row.shared ? LeaseTake::kRefused : LeaseTake::kTaken)
        << row.name;
    FileIdentity identity;
    ASSERT_TRUE(FileIdentityOf(held, &identity));
    EraseCount n = FileEraseNames(&name, 1, held, identity, FileSize(held));
    EXPECT_EQ(n.erased, 1) << row.name;
    EXPECT_EQ(n.checked, row.shared ? 1 : 0) << row.name;
    FileClose(held);
    FakeType = 0;
    EXPECT_EQ(dir_.ListFiles(row.name), "") << row.name;
  }
}

// A directory's type is kept for the next look at the same directory only:
// a directory asked again after another (here its parent, on another file
// system) is asked anew, not given the other's answer.
TEST_F(SharedFsTest, EachDirectoryIsAnsweredForItself) {
  // Deeper than the directories other tests ask about.
  const std::string sub = std::string(200, 's') + "/a.bag";
  dir_.Write(sub, "");
  const std::string inner = (dir_ / sub).string();
  const std::string outer = (dir_ / "a.bag").string();
  FakeType = 0x6969;
  EXPECT_TRUE(PathDirOnSharedFs(inner.c_str()));
  FakeType = 0;
  EXPECT_FALSE(PathDirOnSharedFs(outer.c_str()));
  FakeType = 0x6969;
  EXPECT_TRUE(PathDirOnSharedFs(inner.c_str()));
}

// There the erase puts back what it moved when that is another file, or
// the split file grown: through a hard link, as no rename that never
// replaces is had.
TEST_F(SharedFsTest, AnotherFileMovedAsideIsPutBackThere) {
  dir_.Write("a.bag", "split");
  dir_.Write("b.bag", "other");
  PString a((dir_ / "a.bag").string().c_str());
  PString b((dir_ / "b.bag").string().c_str());
  FakeType = 0x6969;
  FileHandle held = FileOpen(a, kOpenReadDenyAll);
  ASSERT_GE(held, 0);
  FileIdentity identity;
  ASSERT_TRUE(FileIdentityOf(held, &identity));
  const FileOffset split = FileSize(held) - 1;  // as if it had grown since
  PString names[] = {a, b};
  EraseCount n = FileEraseNames(names, 2, held, identity, split);
  FileClose(held);
  EXPECT_EQ(n.erased, 0);
  EXPECT_EQ(n.put_back, 2);
  EXPECT_EQ(dir_.ListFiles(), "a.bag b.bag");
  EXPECT_EQ(dir_.Read("b.bag"), "other");

  // A later run puts back what a gone run left aside there, unless the name
  // is taken.
  const std::string gone = ".morvex-" + std::string(32, 'f') + "-1-2-3-4";
  dir_.Write(".c.bag" + gone, "c");
  dir_.Write(".b.bag" + gone, "b");
  int kept = 0;
  EXPECT_EQ(FileRestoreAside(PString((dir_.path().string() + "/").c_str()), &kept), 1);
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dir_.Read("c.bag"), "c");
  EXPECT_EQ(dir_.Read("b.bag"), "other");
  EXPECT_TRUE(dir_.Exists(".b.bag" + gone));
}

}  // namespace
