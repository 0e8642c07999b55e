#include "filehandle/file_lease.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/support/temp_dir.h"

namespace {

class FileLeaseTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("in.bag", "abc");
    path_ = (dir_ / "in.bag").string();
    handle_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(handle_, 0);
  }
  void TearDown() override { close(handle_); }

  // Waits for the break that another process's open sets off; the signal
  // comes at once, the bound only keeps a broken build from hanging.
  bool AwaitBreak() {
    for (int i = 0; i < 10000 && !FileLeaseBroken(handle_); ++i) {
      struct timespec ms = {0, 1000000L};
      nanosleep(&ms, nullptr);
    }
    return FileLeaseBroken(handle_);
  }

  TempDir dir_;
  std::string path_;
  int handle_ = -1;
};

// A child that opens the bag for writing with `flags`, writes "x" and exits
// 0; with O_NONBLOCK, exits 3 when the open gives EWOULDBLOCK.
pid_t StartWriter(const std::string& path, int flags) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | flags);
    if (fd < 0) _exit(errno == EWOULDBLOCK ? 3 : 2);
    _exit(write(fd, "x", 1) == 1 ? 0 : 4);
  }
  return pid;
}

// Waits until the system's table of locks shows the lease on `path` breaking
// (another process's open waits for it); the bound only keeps a broken build
// from hanging.
bool AwaitLeaseBreakShown(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  char inode[32];
  std::snprintf(inode, sizeof inode, ":%llu ", static_cast<unsigned long long>(st.st_ino));
  for (int i = 0; i < 10000; ++i) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("LEASE") != std::string::npos && line.find("BREAK") != std::string::npos &&
          line.find(inode) != std::string::npos) {
        return true;
      }
    }
    struct timespec ms = {0, 1000000L};
    nanosleep(&ms, nullptr);
  }
  return false;
}

int ExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FileLeaseTest, AWriterBreaksTheLeaseWaitsForTheLetGoAndKillsNothing) {
  ASSERT_EQ(FileTakeLease(handle_), LeaseTake::kTaken);
  EXPECT_FALSE(FileLeaseBroken(handle_));
  TakeLeaseBreaks();
  EXPECT_FALSE(TakeLeaseBreaks());

  // Meanwhile an open with O_NONBLOCK is refused rather than kept waiting.
  EXPECT_EQ(ExitCode(StartWriter(path_, O_NONBLOCK)), 3);
  EXPECT_EQ(dir_.Read("in.bag"), "abc");

  // A plain open waits for the lease. Its break is a signal that must not
  // end this process (SIGIO's default action would).
  pid_t writer = StartWriter(path_, 0);
  ASSERT_TRUE(AwaitBreak());
  EXPECT_TRUE(TakeLeaseBreaks());
  EXPECT_FALSE(TakeLeaseBreaks()) << "the note is cleared";
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer waits for the let-go";
  EXPECT_EQ(dir_.Read("in.bag"), "abc");
  EXPECT_EQ(FileTakeLease(handle_), LeaseTake::kWriters)
      << "no lease while a writer has the file open; the broken one is let go";
  EXPECT_EQ(ExitCode(writer), 0);
  EXPECT_EQ(dir_.Read("in.bag"), "abcx");

  // Once the writer has closed it, a lease can be had again.
  EXPECT_EQ(FileTakeLease(handle_), LeaseTake::kTaken);
  EXPECT_FALSE(FileLeaseBroken(handle_)) << "a new lease has no break";
  FileLetGoLease(handle_);
  EXPECT_EQ(ExitCode(StartWriter(path_, O_NONBLOCK)), 0) << "no lease, no waiting";

  // Every broken lease is let go at once; the break is still told until the
  // lease is taken again.
  ASSERT_EQ(FileTakeLease(handle_), LeaseTake::kTaken);
  writer = StartWriter(path_, 0);
  ASSERT_TRUE(AwaitBreak());
  LetGoBrokenLeases();
  EXPECT_EQ(ExitCode(writer), 0);
  EXPECT_EQ(dir_.Read("in.bag"), "abcxxx");
  EXPECT_TRUE(FileLeaseBroken(handle_));
  EXPECT_EQ(FileTakeLease(handle_), LeaseTake::kTaken);
  EXPECT_FALSE(FileLeaseBroken(handle_));
  FileLetGoLease(handle_);
}

TEST_F(FileLeaseTest, NoLeaseWhileThisProcessHasTheFileOpenForWriting) {
  int w = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(w, 0);
  EXPECT_EQ(FileTakeLease(handle_), LeaseTake::kWriters);
  EXPECT_TRUE(FileHasWriters(handle_));
  close(w);
  EXPECT_FALSE(FileHasWriters(handle_));
  EXPECT_EQ(FileTakeLease(handle_), LeaseTake::kTaken) << "the probe let go of its own lease only";
  FileLetGoLease(handle_);
  EXPECT_EQ(FileTakeLease(-1), LeaseTake::kRefused);
}

TEST_F(FileLeaseTest, AnotherOwnersFileGetsNoLease) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The file is root's; a child running as nobody may read it but holds no
  // lease on it (no CAP_LEASE).
  pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(9);
    _exit(static_cast<int>(FileTakeLease(handle_)));
  }
  EXPECT_EQ(ExitCode(pid), static_cast<int>(LeaseTake::kRefused));
}

// The wait for writers wakes when the last one closes the file, also when
// the file has no name left.
TEST_F(FileLeaseTest, AwaitLeaseWaitsForTheLastWriterToClose) {
  for (bool unlinked : {false, true}) {
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(path_.c_str(), O_WRONLY | O_APPEND);
      char c = 'r';
      if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
      _exit(write(fd, "y", 1) == 1 ? 0 : 4);  // the exit closes it
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    if (unlinked) std::filesystem::remove(path_);
    EXPECT_EQ(FileAwaitLease(handle_, 100), LeaseTake::kWriters) << unlinked;
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_EQ(FileAwaitLease(handle_, 60000), LeaseTake::kTaken) << unlinked;
    EXPECT_FALSE(FileLeaseBroken(handle_));
    FileLetGoLease(handle_);
    EXPECT_EQ(ExitCode(pid), 0);
    for (int fd : {go[0], go[1], ready[0], ready[1]}) close(fd);
  }
  EXPECT_EQ(FileAwaitLease(-1, 100), LeaseTake::kRefused);
}

}  // namespace

namespace {

// A lease broken by a writer whose open waits for it is kept for 20 s on the
// program's clock, no longer: the system may have taken it away by then.
TEST_F(FileLeaseTest, ABrokenLeaseIsTrustedForTwentySecondsOnly) {
  ASSERT_EQ(FileTakeLease(handle_), LeaseTake::kTaken);
  FileKeepBrokenLeases(true);
  pid_t writer = StartWriter(path_, 0);
  ASSERT_TRUE(AwaitBreak());
  EXPECT_TRUE(FileLeaseKept(handle_));
  SetClockAheadForTesting(19.5);
  EXPECT_TRUE(FileLeaseKept(handle_)) << "19.5 s after the break";
  SetClockAheadForTesting(20.5);
  EXPECT_FALSE(FileLeaseKept(handle_)) << "20.5 s after the break";
  SetClockAheadForTesting(0);
  FileKeepBrokenLeases(false);
  EXPECT_EQ(ExitCode(writer), 0);
  EXPECT_EQ(FileTakeLease(handle_), LeaseTake::kTaken);
  FileLetGoLease(handle_);
}

// The break of one lease is told for that one: another leased file, and a
// stray SIGIO (which tells no file), break nothing.
TEST_F(FileLeaseTest, ABreakIsToldForItsOwnFileAndAStraySigioBreaksNone) {
  dir_.Write("other.bag", "def");
  struct Closed {
    int fd;
    ~Closed() { close(fd); }
  } opened{open((dir_ / "other.bag").c_str(), O_RDONLY | O_CLOEXEC)};
  const int other = opened.fd;
  ASSERT_GE(other, 0);
  ASSERT_EQ(FileTakeLease(handle_), LeaseTake::kTaken);
  ASSERT_EQ(FileTakeLease(other), LeaseTake::kTaken);
  raise(SIGIO);
  EXPECT_FALSE(FileLeaseBroken(handle_)) << "a stray SIGIO";
  EXPECT_FALSE(FileLeaseBroken(other)) << "a stray SIGIO";
  EXPECT_TRUE(FileLeaseIntact(handle_));
  pid_t writer = StartWriter((dir_ / "other.bag").string(), 0);
  for (int i = 0; i < 10000 && !FileLeaseBroken(other); ++i) {
    struct timespec ms = {0, 1000000L};
    nanosleep(&ms, nullptr);
  }
  EXPECT_TRUE(FileLeaseBroken(other));
  EXPECT_FALSE(FileLeaseBroken(handle_)) << "the other file's break";
  EXPECT_TRUE(FileLeaseIntact(handle_));
  LetGoBrokenLeases();
  EXPECT_EQ(ExitCode(writer), 0);
  FileLetGoLease(handle_);
  FileLetGoLease(other);
}

// Where the system can't queue the real-time signal it tells a break by
// SIGIO, which names no file: each lease is then asked, and the broken one
// is told as broken (the real-time signal is held back here to stand for
// a full queue).
TEST_F(FileLeaseTest, ABreakToldOnlyBySigioIsFoundByAskingTheLease) {
  ASSERT_EQ(FileTakeLease(handle_), LeaseTake::kTaken);
  sigset_t rt, before;
  sigemptyset(&rt);
  sigaddset(&rt, SIGRTMIN);
  sigprocmask(SIG_BLOCK, &rt, &before);
  pid_t writer = StartWriter(path_, 0);
  EXPECT_TRUE(AwaitLeaseBreakShown(path_)) << "the writer's open waits for the lease";
  raise(SIGIO);
  EXPECT_TRUE(FileLeaseBroken(handle_)) << "told by SIGIO";
  EXPECT_FALSE(FileLeaseIntact(handle_));
  LetGoBrokenLeases();
  EXPECT_EQ(ExitCode(writer), 0);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  FileTakeLease(handle_);
  FileLetGoLease(handle_);
}

// A writer that waits for this process's lock on one file is told for that
// file only, not for another file this process also holds locked.
TEST_F(FileLeaseTest, AWaitForTheLockIsToldForItsOwnFile) {
  dir_.Write("other.bag", "def");
  struct Closed {
    int fd;
    ~Closed() { close(fd); }
  } other{open((dir_ / "other.bag").c_str(), O_RDONLY | O_CLOEXEC)};
  ASSERT_GE(other.fd, 0);
  ASSERT_EQ(flock(handle_, LOCK_EX), 0);
  ASSERT_EQ(flock(other.fd, LOCK_EX), 0);
  EXPECT_FALSE(FileLockWaitedFor(handle_));
  EXPECT_FALSE(FileLockWaitedFor(other.fd));
  const std::string other_path = (dir_ / "other.bag").string();
  pid_t waiter = fork();
  if (waiter == 0) {
    int fd = open(other_path.c_str(), O_RDONLY);
    _exit(fd >= 0 && flock(fd, LOCK_EX) == 0 ? 0 : 1);
  }
  bool told = false;
  for (int i = 0; i < 10000 && !told; ++i) {
    told = FileLockWaitedFor(other.fd);
    if (!told) {
      struct timespec ms = {0, 1000000L};
      nanosleep(&ms, nullptr);
    }
  }
  EXPECT_TRUE(told);
  EXPECT_FALSE(FileLockWaitedFor(handle_)) << "the wait is for the other file";
  flock(other.fd, LOCK_UN);
  EXPECT_EQ(ExitCode(waiter), 0);
  flock(handle_, LOCK_UN);
}

}  // namespace
