// A program that writes to a bag beside a run, without a lock, on a thread
// of its own, and the look at the system's table of locks that tells when
// its open waits for the run's lease on the bag.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Writes `pieces` to `path` as another program would: its open waits while
// the run holds the bag's lease, so a test starts it at a pause and lets the
// run go on. `flags` are the open's, and `pause_ms[i]` (when given) is how
// long the writer takes after piece i. A writer started with `hold_open`
// keeps the file open after its last piece until Release(). One started with
// `lock` takes an exclusive flock after its open and before its first piece,
// as a feeder that locks does, waiting for the run's lock on the bag.
class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    Release();
    Join();
  }

  void Start(const std::filesystem::path& path, int flags, std::vector<std::string> pieces,
             std::vector<int> pause_ms = {}, bool hold_open = false, bool lock = false);
  // Lets a writer that holds the file open close it.
  void Release() {
    released_ = true;
    released_.notify_all();
  }
  // Whether the writer has closed the file (or failed to open it).
  bool Finished() const { return finished_; }
  // Waits for the writer to finish; gives how many pieces went out whole.
  int Join();

 private:
  std::thread thread_;
  std::atomic<int> written_{0};
  std::atomic<bool> finished_{false};
  std::atomic<bool> released_{false};
};

// Waits until another process's open of `path` waits for the run's lease on
// it (the system's table of locks shows the lease breaking): a writer
// started at a pause is then on its way into the file, its break told to
// the run. False when that has not come within 30 s.
bool AwaitLeaseBreak(const std::filesystem::path& path);

// Waits until `writer` has either finished (no lease stood in its way) or
// waits for the run's lease on `path`. False when neither came within 30 s.
bool AwaitWriterInOrWaiting(const Writer& writer, const std::filesystem::path& path);
