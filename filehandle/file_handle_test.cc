#include "filehandle/file_handle.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "filehandle/file_erase.h"
#include "filehandle/file_identity.h"
#include "filehandle/upper_str.h"
#include "tests/support/temp_dir.h"

namespace {

// The erase of a held bag's names (filehandle/file_erase.h), for a file
// that holds what was split.
int EraseHeld(const PString* names, int count, FileHandle held) {
  // Identity and size are both taken from the held handle, not from a name, so the names are
  // compared with the file that was really opened. When the identity can't be told, nothing is
  // erased and the count is 0.
  FileIdentity identity;
  if (!FileIdentityOf(held, &identity)) return 0;
  return FileEraseNames(names, count, held, identity, FileSize(held)).erased;
}

// Googletest builds a new fixture object for each test, so names such as x.Bag can be used again
// without meeting another test's files.
class FileHandleTest : public testing::Test {
 protected:
  PString Name(const char* name) { return PString((dir_ / name).string()); }
  TempDir dir_;
};

TEST_F(FileHandleTest, OpenMissingThenCreateAndExisting) {
  EXPECT_EQ(FileOpen(Name("x.Bag"), kOpenReadWriteDenyAll), -1);
  FileHandle h = FileCreateNew(Name("x.Bag"));
  ASSERT_GE(h, 0);
  EXPECT_TRUE(FileAtEof(h)) << "a new file is empty";
  EXPECT_EQ(FileWrite(h, "hello", 5), 5);
  FileClose(h);

  h = FileOpen(Name("x.Bag"), kOpenReadWriteDenyAll);
  ASSERT_GE(h, 0);
  EXPECT_EQ(FilePos(h), 0);
  EXPECT_EQ(FileSeek(h, kSeekFromEnd, 0), 5);
  EXPECT_EQ(FilePos(h), 5);
  FileClose(h);
}

TEST_F(FileHandleTest, CreateNewNeverTouchesAnExistingFile) {
  dir_.Write("x.Bag", "keep");
  EXPECT_EQ(FileCreateNew(Name("x.Bag")), -1);
  EXPECT_EQ(dir_.Read("x.Bag"), "keep");
  FileHandle h = FileCreateNew(Name("y.Bag"));
  ASSERT_GE(h, 0);
  EXPECT_EQ(FileCreateNew(Name("y.Bag")), -1);
  // This open gets past the name and fails at the lock, while the create above fails earlier,
  // because the name exists.
  EXPECT_EQ(FileOpen(Name("y.Bag"), kOpenReadWriteDenyAll), -1) << "it is held once created";
  FileClose(h);
}

TEST_F(FileHandleTest, ReadsAndWritesAtTheEdges) {
  dir_.Write("in.bag", "abcdef");
  FileHandle h = FileOpen(Name("in.bag"), kOpenReadDenyAll);
  ASSERT_GE(h, 0);
  char buf[16];
  EXPECT_EQ(FileWrite(h, "zz", 2), 0) << "read-only open refuses writes";
  EXPECT_EQ(FileRead(h, buf, 4), 4);
  // FileRead keeps asking until it has the count or a read gives 0: of 6 bytes, 4 are gone, so 2
  // come back for 16 asked.
  EXPECT_EQ(FileRead(h, buf, 16), 2) << "a read that reaches the end gives what was left";
  EXPECT_EQ(FileRead(h, buf, 16), 0);
  FileClose(h);

  // A handle that is not open.
  EXPECT_EQ(FileRead(h, buf, 4), 0);
  // The descriptor number must not be reused between the close and these calls, so nothing here
  // may open a file.
  EXPECT_EQ(FileWrite(h, buf, 4), 0);
  EXPECT_EQ(FilePos(h), -1);
  // Position and size both come back as -1, and -1 >= -1 counts as the end.
  EXPECT_TRUE(FileAtEof(h));
  FileClose(h);
}

// A read told how many bytes are left stops once a short read has given
// them, without the read that would tell the end. Through a pipe whose next
// read fails (it is empty, its writer open, its reads not waiting): the
// read made after the bytes shows as a failure.
TEST_F(FileHandleTest, AReadToldWhatIsLeftStopsThereWithoutReadingAgain) {
  struct Case {
    FileOffset left;
    bool read_again;
  };
  const Case cases[] = {{-1, true}, {20, false}, {15, false}, {25, true}, {0, false}};
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_EQ(write(fds[1], "01234567890123456789", 20), 20);
    char buf[100];
    bool failed = false;
    EXPECT_EQ(FileRead(fds[0], buf, sizeof buf, &failed, c.left), 20) << c.left;
    EXPECT_EQ(failed, c.read_again) << c.left;
    close(fds[0]);
    close(fds[1]);
  }
  // A read that gives all it asked for is never short: nothing is left out.
  dir_.Write("f", "0123456789");
  FileHandle h = FileOpen(Name("f"), kOpenReadDenyAll);
  ASSERT_GE(h, 0);
  char buf[16];
  EXPECT_EQ(FileRead(h, buf, 4, nullptr, 2), 4);
  EXPECT_EQ(FileRead(h, buf, 16, nullptr, 6), 6);
  FileClose(h);
}

TEST_F(FileHandleTest, ReadAtLeavesThePositionAndReachesPastFourGiB) {
  dir_.Write("f", "0123456789");
  FileHandle h = FileOpen(Name("f"), kOpenReadWriteDenyAll);
  ASSERT_GE(h, 0);
  // Starting at 3 rather than 0 makes any move of the position by FileReadAt show up.
  FileSeek(h, kSeekFromStart, 3);
  struct Row {
    FileOffset offset;
    std::int32_t got;
    std::string bytes;
  };
  // With 10 bytes in the file, offset 8 leaves 10 - 8 = 2 to read, 10 and 11 give 0 as the end,
  // and -1 is refused before any read.
  const Row rows[] = {{0, 4, "0123"}, {6, 4, "6789"}, {8, 2, "89"}, {9, 1, "9"},
                      {10, 0, ""},    {11, 0, ""},    {-1, -1, ""}};
  for (const Row& row : rows) {
    char buf[4] = {};
    std::int32_t got = FileReadAt(h, row.offset, buf, 4);
    EXPECT_EQ(got, row.got) << row.offset;
    EXPECT_EQ(std::string(buf, got > 0 ? got : 0), row.bytes) << row.offset;
    EXPECT_EQ(FilePos(h), 3) << "the position stays";
  }
  // A sparse file: the byte written past 4 GiB is read where it stands.
  const FileOffset far = (FileOffset{5} << 30) + 7;
  // Truncating to 5368709127 lengthens the file with a hole; an offset cut to 32 bits would land
  // at 1073741831 instead.
  ASSERT_TRUE(FileTruncate(h, far));
  FileSeek(h, kSeekFromStart, far);
  ASSERT_EQ(FileWrite(h, "#", 1), 1);
  char buf[4] = {};
  // The write made the size far + 1, so from far - 1 there are two bytes: a zero from the hole,
  // then the mark.
  EXPECT_EQ(FileReadAt(h, far - 1, buf, 4), 2);
  EXPECT_EQ(std::string(buf, 2), std::string("\0#", 2));
  FileClose(h);
  EXPECT_EQ(FileReadAt(h, 0, buf, 4), -1) << "a handle that is not open fails, not ends";
}

TEST_F(FileHandleTest, AtEofBeforeAtAndPastTheEndAndBeyondFourGiB) {
  dir_.Write("f", "0123456789");
  FileHandle h = FileOpen(Name("f"), kOpenReadWriteDenyAll);
  ASSERT_GE(h, 0);
  struct Case {
    FileOffset pos;
    bool eof;
    FileOffset left;  // the bytes past the position
  };
  const Case cases[] = {{0, false, 10}, {9, false, 1}, {10, true, 0}, {11, true, 0}};
  for (const Case& c : cases) {
    FileSeek(h, kSeekFromStart, c.pos);
    FileOffset left = -2;
    EXPECT_EQ(FileAtEof(h, &left), c.eof) << c.pos;
    EXPECT_EQ(left, c.left) << c.pos;
    EXPECT_EQ(FilePos(h), c.pos) << "the position stays";
  }
  // A sparse file past 4 GiB: positions are 64-bit.
  const FileOffset big = (FileOffset{5} << 30) + 7;
  ASSERT_TRUE(FileTruncate(h, big));
  FileSeek(h, kSeekFromStart, big - 1);
  EXPECT_FALSE(FileAtEof(h));
  EXPECT_EQ(FilePos(h), big - 1);
  FileSeek(h, kSeekFromStart, big);
  EXPECT_TRUE(FileAtEof(h));
  FileClose(h);
}

TEST_F(FileHandleTest, SharingRefusesASecondOpenEvenInOneProcess) {
  dir_.Write("a.Bag", "keep");
  FileHandle first = FileOpen(Name("a.Bag"), kOpenReadDenyAll);
  ASSERT_GE(first, 0);
  EXPECT_EQ(FileOpen(Name("a.Bag"), kOpenReadWriteDenyAll), -1);
  EXPECT_EQ(FileCreateNew(Name("a.Bag")), -1);
  EXPECT_EQ(dir_.Read("a.Bag"), "keep") << "a refused create changes nothing";
  FileClose(first);
  FileHandle again = FileOpen(Name("a.Bag"), kOpenReadWriteDenyAll);
  EXPECT_GE(again, 0) << "closing releases the file";
  FileClose(again);
}

TEST_F(FileHandleTest, ReadOnlyFilesAreRefusedForWritingAndNotErasedAlsoForRoot) {
  dir_.Write("ro.Bag", "keep");
  // Root may open a 0444 file for writing, so the refusal must come from the layer's own look at
  // the owner-write bit.
  chmod((dir_ / "ro.Bag").c_str(), 0444);
  EXPECT_EQ(FileOpen(Name("ro.Bag"), kOpenReadWriteDenyAll), -1);
  EXPECT_EQ(FileCreateNew(Name("ro.Bag")), -1);
  FileHandle h = FileOpen(Name("ro.Bag"), kOpenReadDenyAll);
  EXPECT_GE(h, 0) << "reading a read-only file is fine";
  const PString names[] = {Name("ro.Bag")};
  EXPECT_EQ(EraseHeld(names, 1, h), 0);
  EXPECT_EQ(dir_.Read("ro.Bag"), "keep");
  FileClose(h);
}

TEST_F(FileHandleTest, OnlyRegularFilesAndNamesThatExist) {
  mkdir((dir_ / "d").c_str(), 0755);
  mkfifo((dir_ / "p").c_str(), 0644);
  dir_.Write("held.bag", "x");
  FileHandle held = FileOpen(Name("held.bag"), kOpenReadDenyAll);
  ASSERT_GE(held, 0);
  // The FIFO has no writer; without O_NONBLOCK in the layer's flags, opening it for reading would
  // hang here.
  for (const char* name : {"d", "p"}) {
    EXPECT_EQ(FileOpen(Name(name), kOpenReadDenyAll), -1) << name;
    EXPECT_EQ(FileCreateNew(Name(name)), -1) << name;
  }
  // Names that name another file, no file or nothing are not erased.
  const PString others[] = {Name("d"), Name("p"), PString(""), Name("missing")};
  EXPECT_EQ(EraseHeld(others, 4, held), 0);
  EXPECT_TRUE(dir_.Exists("d"));
  EXPECT_TRUE(dir_.Exists("p"));
  EXPECT_EQ(FileOpen(PString(""), kOpenReadDenyAll), -1);
  EXPECT_EQ(FileCreateNew(PString("")), -1);
  FileClose(held);
}

TEST_F(FileHandleTest, EraseHeldRemovesOnlyTheNamesOfTheVeryFile) {
  dir_.Write("gone.bag", "x");
  FileHandle held = FileOpen(Name("gone.bag"), kOpenReadDenyAll);
  ASSERT_GE(held, 0);
  ASSERT_EQ(link((dir_ / "gone.bag").c_str(), (dir_ / "also.bag").c_str()), 0);
  ASSERT_EQ(symlink("gone.bag", (dir_ / "sym.bag").c_str()), 0);
  dir_.Write("other.bag", "y");
  // The symbolic link still leads to the file when it is looked at, though
  // the name it leads to comes first.
  const PString names[] = {Name("gone.bag"), Name("sym.bag"), Name("also.bag"), Name("other.bag")};
  // The hard link shares the inode and the symbolic link leads to it, so three names go; other.bag
  // is another file and stays.
  EXPECT_EQ(EraseHeld(names, 4, held), 3);
  EXPECT_EQ(dir_.ListFiles(), "other.bag");
  // is_symlink looks at the link itself, so it would also find one left dangling, which a check
  // that follows links would miss.
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "sym.bag"));
  FileClose(held);
}

// The watch wakes for a write and for the close of a writer, also of a file
// whose name is gone, and otherwise waits out its time.
TEST_F(FileHandleTest, WatchWakesForWritesAndClosesOfWriters) {
  dir_.Write("w.bag", "x");
  FileHandle held = FileOpen(Name("w.bag"), kOpenReadDenyAll);
  ASSERT_GE(held, 0);
  // A plain open asks for no lock, so the exclusive lock on the held handle doesn't stop this
  // writer.
  int writer = open((dir_ / "w.bag").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  EXPECT_GE(writer, 0);
  EXPECT_EQ(unlink((dir_ / "w.bag").c_str()), 0);
  FileHandle watch = FileWatchWrites(held);
  EXPECT_GE(watch, 0);
  EXPECT_FALSE(FileAwaitWrites(watch, 1)) << "nothing happened yet";
  EXPECT_EQ(write(writer, "y", 1), 1);
  EXPECT_TRUE(FileAwaitWrites(watch, 60000));
  // The wait before drained all queued events, so this one runs into its 1 ms limit.
  EXPECT_FALSE(FileAwaitWrites(watch, 1)) << "each event wakes one wait";
  close(writer);
  EXPECT_TRUE(FileAwaitWrites(watch, 60000));
  // A reader's close is no writer's.
  int reader = open(("/proc/self/fd/" + std::to_string(held)).c_str(), O_RDONLY | O_CLOEXEC);
  // The name is gone, so the second open goes through the descriptor's entry; its close is not a
  // close after writing, which is all the watch asks for.
  EXPECT_GE(reader, 0);
  close(reader);
  EXPECT_FALSE(FileAwaitWrites(watch, 1));
  FileClose(watch);
  EXPECT_TRUE(FileAwaitWrites(-1, 1)) << "without a watch the caller looks again";
  FileClose(held);
}

TEST(UpperStr, OnlyAsciiLettersChange) {
  EXPECT_EQ(UpperStr(PString("*.bag")), "*.BAG");
  // Bytes above 0x7F must pass through unchanged, whatever letters a code page gives them.
  EXPECT_EQ(UpperStr(PString("a1-z_\xe9\xff")), "A1-Z_\xe9\xff");
  EXPECT_EQ(UpperStr(PString("")), "");
  PString original("keep");
  UpperStr(original);
  EXPECT_EQ(original, "keep");
}

}  // namespace

namespace {

// With no descriptor left the directory can't be opened for its flush: the
// whole file system of the witness is flushed instead, and that is no
// failure. Run in a child, whose descriptor limit is lowered to those open.
TEST(FileFlushDirectory, WithNoDescriptorLeftTheFileSystemIsFlushed) {
  TempDir dir;
  dir.Write("a.Bag", "x");
  pid_t pid = fork();
  if (pid == 0) {
    int witness = open((dir / "a.Bag").c_str(), O_RDONLY | O_CLOEXEC);
    if (witness < 0) _exit(2);
    int highest = witness;
    for (int fd = 0; fd < 1024; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) highest = fd;
    }
    // Every descriptor below the limit is taken: the next open gives EMFILE.
    for (int fd = 0; fd <= highest; ++fd) {
      if (fcntl(fd, F_GETFD) == -1) dup2(witness, fd);
    }
    struct rlimit few = {static_cast<rlim_t>(highest + 1), static_cast<rlim_t>(highest + 1)};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(3);
    int probe = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    if (probe >= 0 || errno != EMFILE) _exit(4);
    _exit(FileFlushDirectory(PString(dir.path().string().c_str()), witness) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
