// Every wait of a run answers the keyboard: a break (SIGINT, what Ctrl-C
// sends) ends the run within a moment, with "^C" and exit code 255, and a
// stop (Ctrl-Z) stops it, during each kind of wait: for a writer that
// keeps the bag open (the lease), for a bag without a lease to be quiet,
// for the writers of an erased bag at the settle, and for another
// program's lock on an output bag. Each wait would otherwise take seconds
// (10 s, or 3 s for the lock); the bounds asserted are far below those and
// far above what a break takes, so that a busy machine cannot fail them.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/as_nobody.h"
#include "tests/support/bag_writer.h"
#include "tests/support/id_articles.h"
#include "tests/support/packers.h"
#include "tests/support/pty_screen.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One kind of wait: how the run is set up (with the articles that the run
// splits once nothing holds it up any more), and what is done at its pause
// so that the run waits when it goes on.
struct WaitKind {
  const char* name;
  double most_seconds;  // what the wait would last without the break
  std::function<void(const TempDir&, RunOptions*, IdTexts*)> lay;
  std::function<void(const TempDir&, Writer&)> at_pause;
};

const std::string& Added() {
  static const std::string added = IdArticle("added", "sci.space", 700);
  return added;
}

// A writer that opens the bag during its split and keeps it open: the run
// waits for it to close the bag (its lease).
void LayLeaseWait(const TempDir& dir, RunOptions* options, IdTexts* ids) {
  dir.Write("in/news1.bag", IdBag("a", 40, ids));
  (*ids)["added"] = Added();
  options->args = {"in/news1.bag", "3"};
  options->pause_at = {20};
}

void OpenAndHold(const TempDir& dir, Writer& writer) {
  writer.Start(dir / "in/news1.bag", O_APPEND, {Added()}, {}, true);
  EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag"));
}

// At the erase of a bag (its move aside) a writer opens it and keeps it
// open: the settle waits for the writers of the erased bag.
void LaySettleWait(const TempDir& dir, RunOptions* options, IdTexts* ids) {
  dir.Write("in/news1.bag", IdBag("a", 40, ids));
  (*ids)["added"] = Added();
  options->args = {"in/news1.bag", "3"};
  options->pause_point = "rename";
  options->pause_at = {1};
}

// The output bag of the first article is locked by another program for
// longer than the run waits for it. The lock is taken at the pause: a
// process that the runner forks and that does not start a program (the
// job's parent on a terminal) would hold it on otherwise.
int HeldLock = -1;
void LayLockWait(const TempDir& dir, RunOptions* options, IdTexts* ids) {
  dir.Write("in/news1.bag", IdBag("a", 40, ids));
  dir.Write("arm.Bag", "");
  options->args = {"in/news1.bag", "3"};
  options->pause_at = {1};
}

void LockOutputBag(const TempDir& dir, Writer&) {
  HeldLock = open((dir / "arm.Bag").c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(flock(HeldLock, LOCK_EX), 0);
}

// A packed bag that a writer opens for appending during the split of its
// unpacked content and keeps open, writing nothing: once the content is
// split, the run waits for that writer as for the writer of a plain bag.
void LayUnpackWait(const TempDir& dir, RunOptions* options, IdTexts* ids) {
  dir.Write("in/news1.bag", Gunbatch(IdBag("a", 40, ids)));
  options->args = {"in/news1.bag", "3"};
  options->pause_at = {20};
}

void OpenAndHoldWritingNothing(const TempDir& dir, Writer& writer) {
  writer.Start(dir / "in/news1.bag", O_APPEND, {}, {}, true);
  EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag"));
}

const WaitKind kKinds[] = {
    {"lease", 10, LayLeaseWait, OpenAndHold},
    {"settle", 10, LaySettleWait, OpenAndHold},
    {"output lock", 3, LayLockWait, LockOutputBag},
    {"unpack", 10, LayUnpackWait, OpenAndHoldWritingNothing},
};

void ReleaseLock() {
  if (HeldLock >= 0) close(HeldLock);
  HeldLock = -1;
}

// Whether the process is in the system call `nr` now (the first field of
// /proc/<pid>/syscall); false once it has gone.
bool InSystemCall(pid_t pid, long nr) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long now = -2;
  return static_cast<bool>(in >> now) && now == nr;
}

// When a signal went to the run, and whether the run was seen sleeping in
// its wait then.
struct Sent {
  Clock::time_point at;
  bool waiting = false;
};

// Sends `sig` (none for 0) once the program sleeps in its wait (every wait
// sleeps in ppoll), or at once when that does not come within 30 s.
Sent SignalOnceWaiting(pid_t pid, int sig) {
  const Clock::time_point start = Clock::now();
  bool waiting = false;
  while (!(waiting = InSystemCall(pid, SYS_ppoll)) &&
         Clock::now() - start < std::chrono::seconds(30)) {
    std::this_thread::yield();
  }
  Sent sent{Clock::now(), waiting};
  if (sig != 0) kill(pid, sig);
  return sent;
}

// `sig` to the run at once.
std::future<Sent> SignalNow(pid_t pid, int sig) {
  std::promise<Sent> now;
  now.set_value({Clock::now(), true});
  kill(pid, sig);
  return now.get_future();
}

// The break is sent before the run goes on into its wait, and again while
// the run sleeps in it.
TEST(Waits, ABreakEndsEveryWaitAtOnce) {
  for (bool during : {false, true}) {
    for (const WaitKind& kind : kKinds) {
      TempDir dir;
      RunOptions options{{}, dir.path()};
      IdTexts ids;
      kind.lay(dir, &options, &ids);
      Writer writer;
      std::future<Sent> sent;
      RunResult r = RunMorvex(options, [&](pid_t pid, int) {
        kind.at_pause(dir, writer);
        sent = during ? std::async(std::launch::async, SignalOnceWaiting, pid, SIGINT)
                      : SignalNow(pid, SIGINT);
      });
      const Clock::time_point ended = Clock::now();
      const Sent s = sent.get();
      double took = std::chrono::duration<double>(ended - s.at).count();
      writer.Release();
      writer.Join();
      ReleaseLock();
      const std::string what = std::string(kind.name) + (during ? ", during" : ", before");
      EXPECT_TRUE(s.waiting) << what;
      EXPECT_EQ(r.exit_code, 255) << what << "\n" << r.err;
      EXPECT_NE(r.err.find("^C"), std::string::npos) << what << "\n" << r.err;
      EXPECT_LT(took, kind.most_seconds / 5) << what;
      std::printf("break (%s) in the %s wait: %.3f s\n", during ? "sent during" : "sent before",
                  kind.name, took);
    }
  }
}

// The stop is sent before the run goes on into its wait, and again while
// the run sleeps in it. Continued once nothing holds it up any more, the
// run ends well: every article split once, every bag erased.
TEST(Waits, AStopStopsEveryWaitAtOnce) {
  for (bool during : {false, true}) {
    for (const WaitKind& kind : kKinds) {
      const std::string what = std::string(kind.name) + (during ? ", during" : ", before");
      TempDir dir;
      RunOptions options{{}, dir.path()};
      IdTexts ids;
      kind.lay(dir, &options, &ids);
      options.as_job = true;
      Writer writer;
      Sent sent;
      double took = -1;
      PtyScreen screen(25, 80);
      RunResult r = screen.Run(options, {}, [&](PtyScreen& s, int) {
        kind.at_pause(dir, writer);
        std::future<Sent> stop =
            during ? std::async(std::launch::async, SignalOnceWaiting, s.paused_pid(), SIGTSTP)
                   : SignalNow(s.paused_pid(), SIGTSTP);
        EXPECT_TRUE(s.GoOnUntilStopped()) << what;
        sent = stop.get();
        took = SecondsSince(sent.at);
        writer.Release();
        ReleaseLock();
        s.Signal(SIGCONT);
      });
      writer.Join();
      ReleaseLock();
      EXPECT_EQ(r.pauses, 1) << what;
      EXPECT_TRUE(sent.waiting) << what;
      EXPECT_GE(took, 0) << what;
      EXPECT_LT(took, kind.most_seconds / 5) << what;
      EXPECT_EQ(r.exit_code, 0) << what << "\n" << screen.Rows(0, 24);
      EXPECT_EQ(dir.ListFiles("in"), "") << what;
      EXPECT_EQ(CheckIds(dir.path(), ids), "") << what;
      std::printf("stop (%s) in the %s wait: %.3f s\n", during ? "sent during" : "sent before",
                  kind.name, took);
    }
  }
}

// A writer that opens a packed bag during the split of its content and
// writes nothing is waited for like the writer of a plain bag, within the
// writer bound (10 s). When it closes the bag meanwhile, the bag is split,
// each article once, and erased. When it holds the bag past the bound, the
// bag is left for a later run with nothing of it copied, and that run,
// the writer gone, copies each article once.
TEST(Waits, APackedBagsWriterThatWritesNothingIsWaitedForWithinTheWriterBound) {
  for (bool outlasts : {false, true}) {
    const char* what = outlasts ? "outlasts the bound" : "closes meanwhile";
    TempDir dir;
    RunOptions options{{}, dir.path()};
    IdTexts ids;
    LayUnpackWait(dir, &options, &ids);
    const std::string bag = dir.Read("in/news1.bag");
    Writer writer;
    std::future<Sent> waited;
    Clock::time_point went_on;
    RunResult r = RunMorvex(options, [&](pid_t pid, int) {
      OpenAndHoldWritingNothing(dir, writer);
      if (!outlasts) {
        waited = std::async(std::launch::async, [&writer, pid] {
          Sent sent = SignalOnceWaiting(pid, 0);
          writer.Release();
          return sent;
        });
      }
      went_on = Clock::now();
    });
    const double took = SecondsSince(went_on);
    if (!outlasts) {
      EXPECT_TRUE(waited.get().waiting) << what;
    }
    writer.Release();
    writer.Join();
    EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
    EXPECT_EQ(r.pauses, 1) << what;
    if (!outlasts) {
      EXPECT_EQ(r.err.find("Left for a later run"), std::string::npos) << what << "\n" << r.err;
      EXPECT_EQ(dir.ListFiles("in"), "") << what;
      EXPECT_EQ(CheckIds(dir.path(), ids), "") << what;
      continue;
    }
    EXPECT_NE(r.err.find("Left for a later run: still being written"), std::string::npos) << r.err;
    EXPECT_GE(took, 9.9) << "the writer was given the whole writer bound";
    EXPECT_EQ(dir.ListFiles("in"), "news1.bag");
    EXPECT_EQ(dir.Read("in/news1.bag"), bag);
    TempDir aside;  // the bag left, out of the count of the output bags
    fs::rename(dir / "in/news1.bag", aside / "news1.bag");
    EXPECT_EQ(CheckIds(dir.path(), {}), "") << "nothing of the bag left is in the output bags";
    fs::rename(aside / "news1.bag", dir / "in/news1.bag");
    RunResult again = RunMorvex({{"in/news1.bag", "3"}, dir.path()});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(dir.ListFiles("in"), "");
    EXPECT_EQ(CheckIds(dir.path(), ids), "");
  }
}

// Without a lease (a bag of another user, for a run without CAP_LEASE) the
// run waits for the bag to be quiet: its data changed less than 2 s ago. A
// bag whose change time lies ahead of the clock stays unquiet for the whole
// writer bound (10 s).
TEST(Waits, ABreakAndAStopEndTheQuietWaitWithoutALease) {
  if (std::string why = AsNobody::WhyNot(); !why.empty()) GTEST_SKIP() << why;
  for (bool stop : {false, true}) {
    AsNobody nobody;
    TempDir dir;
    IdTexts ids;
    dir.Write("in/news1.bag", IdBag("a", 40, &ids));
    ASSERT_NO_FATAL_FAILURE(BagsOfAnotherUser(dir, {"in/news1.bag"}));
    RunOptions options{{"in/news1.bag", "3"}, dir.path()};
    options.shell = nobody.Shell();
    options.pause_at = {20};
    auto unquiet = [&] {
      struct timespec ahead[2] = {{time(nullptr) + 600, 0}, {time(nullptr) + 600, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (dir / "in/news1.bag").c_str(), ahead, 0), 0);
    };
    double took = -1;
    RunResult r;
    if (!stop) {
      Clock::time_point went_on;
      r = RunMorvex(options, [&](pid_t pid, int) {
        unquiet();
        kill(pid, SIGINT);
        went_on = Clock::now();
      });
      took = SecondsSince(went_on);
      EXPECT_EQ(r.exit_code, 255) << r.err;
      EXPECT_NE(r.err.find("^C"), std::string::npos) << r.err;
    } else {
      options.as_job = true;
      PtyScreen screen(25, 80);
      r = screen.Run(options, {}, [&](PtyScreen& s, int) {
        unquiet();
        s.Signal(SIGTSTP);
        Clock::time_point went_on = Clock::now();
        EXPECT_TRUE(s.GoOnUntilStopped());
        took = SecondsSince(went_on);
        // The bag is quiet again: the run goes on to its end once continued.
        struct timespec past[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
        utimensat(AT_FDCWD, (dir / "in/news1.bag").c_str(), past, 0);
        s.Signal(SIGCONT);
      });
      EXPECT_EQ(r.exit_code, 0);
    }
    EXPECT_EQ(r.pauses, 1);
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 2.0) << (stop ? "stop" : "break");
    std::printf("%s during the quiet wait: %.3f s\n", stop ? "stop" : "break", took);
  }
}

// A SIGIO from outside (`kill -IO`) tells of no lease break: it makes the
// run ask each lease, and every one is still held, so no bag is left.
TEST(LeaseSignals, AStraySigioMidRunLeavesNoBag) {
  TempDir dir;
  IdTexts ids;
  for (int b = 1; b <= 3; ++b) {
    dir.Write("in/news" + std::to_string(b) + ".bag", IdBag("s" + std::to_string(b), 20, &ids));
  }
  RunOptions options{{"in/news?.bag", "3"}, dir.path()};
  options.pause_at = {10, 30};  // the first bag's split, and the second bag waiting
  RunResult r = RunMorvex(options, [&](pid_t pid, int) { kill(pid, SIGIO); });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 2);
  EXPECT_EQ(r.err.find("Left for a later run"), std::string::npos) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), ids), "");
}

// The writer bound for an article shorter than its count runs from the
// first look at that article: one that comes short after another article
// that came short and was waited for has the whole bound for itself. The
// run's clock moves ahead by more than the bound between the two.
TEST(Waits, EachArticleShorterThanItsCountHasTheWholeWriterBound) {
  TempDir dir;
  IdTexts once;
  const std::string x = IdArticle("x", "sci.space", 2000);
  const std::string y = IdArticle("y", "comp.lang.c", 2000);
  once["x"] = x;
  once["y"] = y;
  dir.Write("in/news1.bag", IdBag("a", 2, &once) + x.substr(0, 1000));
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  // The first read of x (short), its read again (whole, and y short behind
  // it) and the first read of y.
  options.pause_at = {3, 4, 5};
  options.env = {"MORVEX_PAUSE_AHEAD_MS=0,10100,0"};
  Writer rest_of_x, rest_of_y;
  RunResult r = RunMorvex(options, [&](pid_t, int pause) {
    if (pause == 1) {
      rest_of_x.Start(dir / "in/news1.bag", O_APPEND, {x.substr(1000) + y.substr(0, 1000)});
      EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag"));
    } else if (pause == 3) {
      rest_of_y.Start(dir / "in/news1.bag", O_APPEND, {y.substr(1000)});
      EXPECT_TRUE(AwaitLeaseBreak(dir / "in/news1.bag"));
    }
  });
  EXPECT_EQ(rest_of_x.Join(), 1);
  EXPECT_EQ(rest_of_y.Join(), 1);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 3);
  EXPECT_EQ(r.err.find("Left for a later run"), std::string::npos) << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

// Without a lease a bag is quiet once its data has not changed for 2 s: an
// article half written at the bag's end whose bag changed a second ago is
// read again only a second later (a busy machine only makes that longer),
// and then whole, its writer having added the rest meanwhile.
TEST(Waits, WithoutALeaseABagIsQuietTwoSecondsAfterItsLastChange) {
  if (std::string why = AsNobody::WhyNot(); !why.empty()) GTEST_SKIP() << why;
  AsNobody nobody;
  TempDir dir;
  IdTexts once;
  std::string torn = IdArticle("torn", "sci.space", 2000);
  once["torn"] = torn;
  dir.Write("in/news1.bag", IdBag("a", 20, &once) + torn.substr(0, 1000));
  ASSERT_NO_FATAL_FAILURE(BagsOfAnotherUser(dir, {"in/news1.bag"}));
  RunOptions options{{"in/news1.bag", "3"}, dir.path()};
  options.shell = nobody.Shell();
  options.pause_at = {21, 22};  // the read of the half article, and its read again
  Clock::time_point went_on;
  double waited = -1;
  RunResult r = RunMorvex(options, [&](pid_t, int pause) {
    const std::string bag = (dir / "in/news1.bag").string();
    if (pause == 1) {
      std::ofstream(bag, std::ios::app) << torn.substr(1000, 500);
      struct timespec now = {};
      clock_gettime(CLOCK_REALTIME, &now);
      struct timespec second_ago[2] = {{now.tv_sec - 1, now.tv_nsec},
                                       {now.tv_sec - 1, now.tv_nsec}};
      ASSERT_EQ(utimensat(AT_FDCWD, bag.c_str(), second_ago, 0), 0);
      went_on = Clock::now();
    } else {
      waited = SecondsSince(went_on);
      std::ofstream(bag, std::ios::app) << torn.substr(1500);
      struct timespec long_ago[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, bag.c_str(), long_ago, 0), 0);
    }
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.pauses, 2);
  EXPECT_GT(waited, 0.5) << "the bag changed a second ago";
  std::printf("read again after %.3f s\n", waited);
  EXPECT_EQ(CheckIds(dir.path(), once), "");
}

}  // namespace
