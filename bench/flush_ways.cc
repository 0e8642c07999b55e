// Times the ways of bringing many freshly written files to stable storage,
// as the flush of a settle does it (the writing of each started first, then
// each flushed, then the directory), in rounds that take every way in turn.
//
//   morvex_flush_ways DIR [--files N] [--bytes B] [--rounds R] [--busy]
//
// The ways: "each" (fdatasync of one file after another), "threads" and
// "ring" (FileFlushMany, with MORVEX_FLUSH set so), and "syncfs" (one syncfs
// of the file system instead of the files' flushes). --busy runs another
// program beside it that keeps writing to a file of its own in DIR, as a
// news server's batcher may, so that syncfs has other data to write too.
// Prints each way's median and quartiles in milliseconds.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "filehandle/file_flush_many.h"

namespace {

double FlushOnce(const std::string& dir, const std::string& way, int files, int bytes) {
  std::vector<char> data(static_cast<std::size_t>(bytes), 'x');
  std::vector<int> fds;
  for (int i = 0; i < files; ++i) {
    std::string path = dir + "/f" + std::to_string(i) + ".Bag";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      std::perror(path.c_str());
      std::exit(1);
    }
    fds.push_back(fd);
  }
  auto start = std::chrono::steady_clock::now();
  for (int fd : fds) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (way == "syncfs") {
    syncfs(fds[0]);
  } else {
    setenv("MORVEX_FLUSH", way.c_str(), 1);
    std::vector<char> failed(fds.size());
    FileFlushMany(fds.data(), files, reinterpret_cast<bool*>(failed.data()));
  }
  int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fsync(dirfd);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  close(dirfd);
  for (int i = 0; i < files; ++i) {
    close(fds[static_cast<std::size_t>(i)]);
    unlink((dir + "/f" + std::to_string(i) + ".Bag").c_str());
  }
  return ms;
}

// Another program writing 1 MiB at a time to DIR/busy, without syncing,
// rewinding every 256 MiB.
pid_t StartWriter(const std::string& dir) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  std::string path = dir + "/busy";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> data(1 << 20, 'b');
  for (long n = 0;; ++n) {
    if (n % 256 == 0) lseek(fd, 0, SEEK_SET);
    if (write(fd, data.data(), data.size()) < 0) _exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [--files N] [--bytes B] [--rounds R] [--busy]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  int files = 272, bytes = 54000, rounds = 15;
  bool busy = false;
  for (int i = 2; i < argc; ++i) {
    auto value = [&]() { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (!std::strcmp(argv[i], "--files"))
      files = value();
    else if (!std::strcmp(argv[i], "--bytes"))
      bytes = value();
    else if (!std::strcmp(argv[i], "--rounds"))
      rounds = value();
    else if (!std::strcmp(argv[i], "--busy"))
      busy = true;
  }
  if (files < 1 || bytes < 1 || rounds < 1) return 2;
  pid_t writer = busy ? StartWriter(dir) : -1;
  std::vector<std::string> ways = {"each", "threads", "ring", "syncfs"};
  std::map<std::string, std::vector<double>> times;
  std::mt19937 rng(1995);
  for (int r = 0; r < rounds; ++r) {
    std::shuffle(ways.begin(), ways.end(), rng);
    for (const std::string& way : ways) times[way].push_back(FlushOnce(dir, way, files, bytes));
  }
  if (writer > 0) {
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    unlink((dir + "/busy").c_str());
  }
  std::printf("%d files of %d bytes, %d rounds%s\n", files, bytes, rounds,
              busy ? ", another program writing beside" : "");
  for (auto& [way, ms] : times) {
    std::sort(ms.begin(), ms.end());
    std::size_t n = ms.size();
    std::printf("%-8s median %7.2f ms  quartiles %7.2f-%7.2f\n", way.c_str(), ms[n / 2], ms[n / 4],
                ms[(3 * n) / 4]);
  }
  return 0;
}
