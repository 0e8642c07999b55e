/*
 * Plays a second program that writes to a bag on its own thread, and polls /proc/locks to see when
 * a lease on that bag is being broken. The thread and the test share only atomics: the thread
 * reports its progress through them, and Release sets the one that a writer holding its file open
 * waits for. Such a writer needs Release before Join, or Join never returns.
 */
#include "tests/support/bag_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

// The thread owns copies of the arguments, since the caller may return before it runs. Calling
// Start again before Join would assign to a joinable thread, which ends the process.
void Writer::Start(const fs::path& path, int flags, std::vector<std::string> pieces,
                   std::vector<int> pause_ms, bool hold_open, bool lock) {
  thread_ = std::thread([this, path, flags, hold_open, lock, pieces = std::move(pieces),
                         pause_ms = std::move(pause_ms)] {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
    if (fd >= 0 && lock) flock(fd, LOCK_EX);
    if (fd >= 0) {
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        // A short or failed write isn't retried or counted, and the next piece is still tried.
        if (write(fd, pieces[i].data(), pieces[i].size()) ==
            static_cast<ssize_t>(pieces[i].size())) {
          ++written_;
        }
        if (i < pause_ms.size())
          std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms[i]));
      }
      // If Release came first, the flag is already true and the wait returns at once.
      if (hold_open) released_.wait(false);
      close(fd);
    }
    finished_ = true;
  });
}

int Writer::Join() {
  if (thread_.joinable()) thread_.join();
  return written_;
}

namespace {

// Whether the table of locks shows a lease on `file` (" maj:min:ino ")
// breaking.
bool LeaseBreaking(const std::string& file) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE  BREAKING") != std::string::npos && line.find(file) != std::string::npos)
      return true;
  }
  return false;
}

// The table of locks' name for the file at `path`; empty when it has none.
std::string LockTableName(const fs::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  char file[64];
  // Major 8, minor 1 and inode 123 give " 08:01:123 "; the spaces at both ends keep it from
  // matching inode 1234.
  snprintf(file, sizeof file, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
           static_cast<unsigned long long>(st.st_ino));
  return file;
}

bool AwaitBreakOr(const fs::path& path, const Writer* writer) {
  // The name is looked up once, so if the file doesn't exist yet, only a finished writer can end
  // the wait early.
  std::string file = LockTableName(path);
  for (int ms = 0; ms < 30000; ++ms) {
    if (writer != nullptr && writer->Finished()) return true;
    if (!file.empty() && LeaseBreaking(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

bool AwaitLeaseBreak(const fs::path& path) { return AwaitBreakOr(path, nullptr); }

bool AwaitWriterInOrWaiting(const Writer& writer, const fs::path& path) {
  return AwaitBreakOr(path, &writer);
}
