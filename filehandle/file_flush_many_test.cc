#include "filehandle/file_flush_many.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Output bags written and open, with descriptors that cannot be flushed
// among them: the read end of a pipe (no file system to flush it to) and a
// descriptor already closed.
struct Batch {
  std::vector<FileHandle> handles;
  std::vector<bool> should_fail;
  int pipe_ends[2] = {-1, -1};

  Batch(const TempDir& dir, int files) {
    std::string bytes(40000, 'x');
    EXPECT_EQ(pipe(pipe_ends), 0);
    for (int i = 0; i < files; ++i) {
      if (i == files / 3) Add(pipe_ends[0], true);
      std::string path = (dir / ("b" + std::to_string(i) + ".Bag")).string();
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      Add(fd, false);
    }
    // Closed after every open, so that no file takes its number.
    int closed = dup(pipe_ends[1]);
    close(closed);
    handles.insert(handles.begin() + handles.size() * 2 / 3, closed);
    should_fail.insert(should_fail.begin() + should_fail.size() * 2 / 3, true);
  }
  ~Batch() {
    for (std::size_t i = 0; i < handles.size(); ++i) {
      if (!should_fail[i]) close(handles[i]);
    }
    close(pipe_ends[0]);
    close(pipe_ends[1]);
  }
  void Add(FileHandle h, bool fails) {
    handles.push_back(h);
    should_fail.push_back(fails);
  }
  // How many flushes failed where they should not, or did not where they
  // should; -1 when the count reported is not the count of failures.
  int Wrong(FlushWay* way) {
    std::vector<char> failed(handles.size(), 0);
    FlushManyResult result = FileFlushMany(handles.data(), static_cast<int>(handles.size()),
                                           reinterpret_cast<bool*>(failed.data()));
    *way = result.way;
    int wrong = 0, failures = 0;
    for (std::size_t i = 0; i < handles.size(); ++i) {
      wrong += (failed[i] != 0) != should_fail[i];
      failures += failed[i] != 0;
    }
    return failures == result.failed ? wrong : -1;
  }
};

class FlushWayAsked {
 public:
  explicit FlushWayAsked(const char* way) {
    if (way != nullptr) setenv("MORVEX_FLUSH", way, 1);
  }
  ~FlushWayAsked() { unsetenv("MORVEX_FLUSH"); }
};

// Every way flushes every file and names exactly the descriptors that could
// not be flushed, wherever they stand among the others; more files than the
// ring takes at once go in turns.
TEST(FileFlushMany, ReportsEachFailingFileInEveryWay) {
  struct Case {
    const char* asked;
    int files;
    FlushWay way;
  } const kCases[] = {{nullptr, 40, FlushWay::kRing},
                      {"ring", 1100, FlushWay::kRing},
                      {"threads", 40, FlushWay::kThreads},
                      {"threads", 3, FlushWay::kThreads},
                      {"each", 40, FlushWay::kEachInTurn}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.asked ? c.asked : "(default)") + " " + std::to_string(c.files));
    FlushWayAsked asked(c.asked);
    TempDir dir;
    Batch batch(dir, c.files);
    FlushWay way;
    EXPECT_EQ(batch.Wrong(&way), 0);
    EXPECT_EQ(way, c.way);
  }
}

// One file alone is flushed in turn, and its failure is reported too.
TEST(FileFlushMany, OneFileAlone) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  bool failed = false;
  FlushManyResult result = FileFlushMany(&ends[0], 1, &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(result.way, FlushWay::kEachInTurn);
  close(ends[0]);
  close(ends[1]);
}

// Where the kernel refuses to set up a ring (here a seccomp filter, as a
// container may have, makes io_uring_setup fail with ENOSYS), the threads
// flush the files and the failures are still reported. Run in a child, as
// the filter cannot be taken off again.
TEST(FileFlushMany, ThreadsWhereTheKernelRefusesTheRing) {
  TempDir dir;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      _exit(3);
    }
    Batch batch(dir, 40);
    FlushWay way;
    int wrong = batch.Wrong(&way);
    _exit(wrong != 0 ? 1 : way != FlushWay::kThreads ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong failures, 2: not the threads, 3: no filter";
}

}  // namespace
