#include "filehandle/file_flush_many.h"

#include <dlfcn.h>
#include <liburing.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Enough flushes in flight for the file system to join them; more threads
// than this only wait on the same commit (measured on ext4: 8 to 16 threads
// take about a third of the time of one file after another, 16 about the
// ring's).
constexpr int kThreads = 16;
// The most flushes queued on the ring at once; larger batches go in turns.
constexpr unsigned kRingEntries = 1024;

// liburing, loaded when a ring is first wanted: a run that flushes few bags
// at a time, or none, does not pay for loading it at start-up. Its other
// calls used here are inline in its header.
struct RingLibrary {
  int (*queue_init)(unsigned entries, io_uring* ring, unsigned flags) = nullptr;
  int (*submit)(io_uring* ring) = nullptr;
  int (*get_cqe)(io_uring* ring, io_uring_cqe** cqe, unsigned submit, unsigned wait_nr,
                 sigset_t* sigmask) = nullptr;
  void (*queue_exit)(io_uring* ring) = nullptr;
};

template <typename F>
bool Find(void* lib, const char* name, F* entry) {
  void* found = dlsym(lib, name);
  *entry = reinterpret_cast<F>(found);
  return found != nullptr;
}

bool LoadRing(RingLibrary* r) {
  void* lib = dlopen("liburing.so.2", RTLD_NOW | RTLD_LOCAL);
  return lib != nullptr && Find(lib, "io_uring_queue_init", &r->queue_init) &&
         Find(lib, "io_uring_submit", &r->submit) && Find(lib, "__io_uring_get_cqe", &r->get_cqe) &&
         Find(lib, "io_uring_queue_exit", &r->queue_exit);
}

const RingLibrary* Ring() {
  static RingLibrary library;
  static const bool kLoaded = LoadRing(&library);
  return kLoaded ? &library : nullptr;
}

FlushWay WayAsked() {
  const char* asked = std::getenv("MORVEX_FLUSH");
  if (asked == nullptr) return FlushWay::kRing;
  if (std::strcmp(asked, "threads") == 0) return FlushWay::kThreads;
  if (std::strcmp(asked, "each") == 0) return FlushWay::kEachInTurn;
  return FlushWay::kRing;
}

bool FlushOne(FileHandle handle) { return fdatasync(handle) == 0; }

// Flushes handles[from...count) through one ring; gives the index of the
// first handle it could not hand to the ring (count when all were), each
// one handed to it having its result in `failed` (a flush whose end the ring
// could not tell counts as failed).
int FlushByRing(const FileHandle* handles, int from, int count, bool* failed) {
  const RingLibrary* lib = Ring();
  if (lib == nullptr) return from;
  io_uring ring;
  unsigned entries = static_cast<unsigned>(std::min<int>(count - from, kRingEntries));
  if (lib->queue_init(entries, &ring, 0) < 0) return from;
  int next = from;
  while (next < count) {
    int queued = 0;
    for (; next < count; ++next, ++queued) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      if (sqe == nullptr) break;
      io_uring_prep_fsync(sqe, handles[next], IORING_FSYNC_DATASYNC);
      io_uring_sqe_set_data64(sqe, static_cast<__u64>(next));
      failed[next] = true;  // until the ring says otherwise
    }
    int submitted = lib->submit(&ring);
    while (submitted == -EINTR) submitted = lib->submit(&ring);
    if (submitted < 0) submitted = 0;
    // What the ring did not take goes back to the caller, unflushed.
    next -= queued - submitted;
    int reaped = 0;
    while (reaped < submitted) {
      io_uring_cqe* cqe = nullptr;
      int rc = lib->get_cqe(&ring, &cqe, 0, 1, nullptr);
      if (rc == -EINTR) continue;  // a signal came; the flushes go on
      if (rc < 0) break;           // those not reaped stay failed
      failed[io_uring_cqe_get_data64(cqe)] = cqe->res < 0;
      io_uring_cqe_seen(&ring, cqe);
      ++reaped;
    }
    if (reaped < submitted) {
      next = count;
      break;
    }
    if (submitted < queued) break;
  }
  lib->queue_exit(&ring);
  return next;
}

struct Shared {
  const FileHandle* handles;
  bool* failed;
  int count;
  std::atomic<int> next;
};

void* FlushSome(void* arg) {
  Shared* shared = static_cast<Shared*>(arg);
  for (int i; (i = shared->next.fetch_add(1)) < shared->count;) {
    shared->failed[i] = !FlushOne(shared->handles[i]);
  }
  return nullptr;
}

// Flushes handles[from...count) from up to kThreads threads, the calling
// one among them. The others take no signals: those stay the program's.
void FlushByThreads(const FileHandle* handles, int from, int count, bool* failed) {
  Shared shared{handles, failed, count, {from}};
  pthread_t threads[kThreads - 1];
  int started = 0;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int want = std::min(kThreads, count - from) - 1;
  while (started < want && pthread_create(&threads[started], nullptr, FlushSome, &shared) == 0) {
    ++started;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  FlushSome(&shared);
  for (int t = 0; t < started; ++t) pthread_join(threads[t], nullptr);
}

}  // namespace

FlushManyResult FileFlushMany(const FileHandle* handles, int count, bool* failed) {
  FlushManyResult result;
  FlushWay way = WayAsked();
  int done = 0;
  if (count == 1) way = FlushWay::kEachInTurn;  // nothing to join it with
  if (way == FlushWay::kRing) {
    done = FlushByRing(handles, 0, count, failed);
    if (done < count) way = FlushWay::kThreads;
  }
  if (way == FlushWay::kThreads) {
    FlushByThreads(handles, done, count, failed);
  } else if (way == FlushWay::kEachInTurn) {
    for (int i = done; i < count; ++i) failed[i] = !FlushOne(handles[i]);
  }
  result.way = way;
  for (int i = 0; i < count; ++i) result.failed += failed[i] ? 1 : 0;
  return result;
}
