#include "filehandle/file_handle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "filehandle/file_lease.h"
#include "platform/dos_path.h"
#include "platform/wait.h"

namespace {

// A name the system can take: the system form of the path, zero-terminated.
// The empty name names no file.
struct SystemName {
  char path[256];
  explicit SystemName(const PString& name) { ToSystemPath(name.view(), path); }
  bool empty() const { return path[0] == 0; }
};

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

FileId IdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Checks an opened descriptor against the platform's rules (regular files
// only; read-only files refused for writing, also for root) and takes the
// exclusive lock that the sharing mode asks for. Closes it on refusal, and
// tells a lock that another open holds from any other refusal. The lock is
// taken before the file is looked at: a file that another open held until
// it erased the file's last name (a run that split it, a batcher that took
// it) has no name left by then, and counts as held. A file that this open
// has just created gets its owner-write bit whatever the umask: a new file
// is a normal, writable file.
FileHandle Admit(int fd, bool writing, bool exclusive, FileId* id = nullptr, bool created = false,
                 OpenFailure* failure = nullptr) {
  OpenFailure why = OpenFailure::kOther;
  bool locked = fd >= 0 && (!exclusive || flock(fd, LOCK_EX | LOCK_NB) == 0);
  bool held = fd >= 0 && !locked && errno == EWOULDBLOCK;
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0) {
    if (id != nullptr) *id = IdOf(st);
    if (created && IsReadOnly(st) && fchmod(fd, (st.st_mode & 07777) | S_IWUSR) == 0) {
      st.st_mode |= S_IWUSR;
    }
    if (held || (exclusive && st.st_nlink == 0)) {
      why = OpenFailure::kHeld;
    } else if (locked && S_ISREG(st.st_mode) && !(writing && IsReadOnly(st))) {
      if (failure != nullptr) *failure = OpenFailure::kNone;
      return fd;
    }
  }
  if (fd >= 0) close(fd);
  if (failure != nullptr) *failure = why;
  return -1;
}

// O_NONBLOCK keeps an open of a FIFO from waiting for a writer; it has no
// effect on the regular files that are the only ones admitted.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

}  // namespace

FileHandle FileCreateNew(const PString& name, FileId* id, OpenFailure* failure) {
  if (failure != nullptr) *failure = OpenFailure::kOther;
  SystemName sys(name);
  if (sys.empty()) return -1;
  int fd = open(sys.path, O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0666);
  if (fd < 0 && errno == EEXIST && failure != nullptr) *failure = OpenFailure::kExists;
  if (fd < 0) return -1;
  return Admit(fd, true, true, id, true, failure);
}

FileHandle FileOpen(const PString& name, std::uint8_t mode, FileId* id, OpenFailure* failure) {
  if (failure != nullptr) *failure = OpenFailure::kOther;
  SystemName sys(name);
  if (sys.empty()) return -1;
  int access;
  switch (mode & 0x07) {
    case 0:
      access = O_RDONLY;
      break;
    case 1:
      access = O_WRONLY;
      break;
    case 2:
      access = O_RDWR;
      break;
    default:
      return -1;
  }
  // Sharing mode 1, "others may neither read nor write", is an exclusive lock.
  bool exclusive = ((mode >> 4) & 0x07) == 1;
  // The mode argument (unused without O_CREAT) keeps a fortified build's
  // open() the plain call rather than __open_2, which fault injection and
  // other interposers of open() do not see.
  int fd = open(sys.path, access | kOpenFlags, 0);
  if (fd < 0 && errno == ENOENT && failure != nullptr) *failure = OpenFailure::kGone;
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && failure != nullptr) {
    *failure = OpenFailure::kNoHandle;
  }
  if (fd < 0) return -1;
  return Admit(fd, access != O_RDONLY, exclusive, id, false, failure);
}

std::uint16_t FileRead(FileHandle handle, void* buffer, std::uint16_t count, bool* failed,
                       FileOffset left) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  bool error = false;
  while (done < count) {
    ssize_t n = read(handle, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // A failure after some bytes arrived reports those bytes: the position
    // has moved past them. Only a read that gives 0 is the end of the file.
    if (n < 0) error = true;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
    if (left >= 0 && done < count && static_cast<FileOffset>(done) >= left) break;
  }
  if (failed != nullptr) *failed = error;
  return static_cast<std::uint16_t>(done);
}

std::int32_t FileReadAt(FileHandle handle, FileOffset offset, void* buffer, std::uint16_t count) {
  if (offset < 0) return -1;
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pread(handle, p + done, count - done, offset + static_cast<FileOffset>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;  // unlike a short read, a failure must not pass for the end
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int32_t>(done);
}

std::uint16_t FileWrite(FileHandle handle, const void* buffer, std::uint16_t count) {
  const auto* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = write(handle, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // medium full or failure: report what was stored
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::uint16_t>(done);
}

FileOffset FileSeek(FileHandle handle, std::uint8_t method, FileOffset offset) {
  int whence;
  switch (method) {
    case kSeekFromStart:
      whence = SEEK_SET;
      break;
    case kSeekFromEnd:
      whence = SEEK_END;
      break;
    default:
      return -1;
  }
  return lseek(handle, offset, whence);
}

FileOffset FilePos(FileHandle handle) { return lseek(handle, 0, SEEK_CUR); }

bool FileAtEof(FileHandle handle, FileOffset* left) {
  // The position against the size. The size comes from the file's status
  // (the same figure a seek to the end gives) rather than from a seek to the
  // end and back: two calls instead of four, once per article, and the
  // position is never moved. Either that can't be read counts as -1, so a
  // handle that is not open is at its end.
  FileOffset pos = FilePos(handle);
  FileOffset size = FileSize(handle);
  if (left != nullptr) *left = pos < 0 || size < 0 ? -1 : (pos < size ? size - pos : 0);
  return pos >= size;
}

void FileClose(FileHandle handle) {
  FileLetGoLease(handle);
  close(handle);
}

bool FileTruncate(FileHandle handle, FileOffset length) {
  return length >= 0 && ftruncate(handle, length) == 0;
}

FileOffset FileSize(FileHandle handle) {
  struct stat st;
  return fstat(handle, &st) == 0 ? st.st_size : -1;
}

bool FileNameId(const PString& name, FileId* id) {
  SystemName sys(name);
  struct stat st;
  if (sys.empty() || stat(sys.path, &st) != 0) return false;
  *id = IdOf(st);
  return true;
}

bool FileHasWriters(FileHandle handle) {
  // The lease is taken with its break told by a handled signal: a writer
  // whose open comes between the take and the let-go must not end the run.
  LeaseTake take = FileTakeLease(handle);
  if (take == LeaseTake::kTaken) FileLetGoLease(handle);
  return take == LeaseTake::kWriters;
}

namespace {

// The one watch on an open file: the descriptor's own entry names the open
// file, whatever became of its names.
FileHandle WatchOpenFile(FileHandle handle, uint32_t events) {
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return -1;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
  if (inotify_add_watch(watch, path, events) < 0) {
    close(watch);
    return -1;
  }
  return watch;
}

// Drops what came on a watch; true when anything had.
bool DrainWatch(FileHandle watch) {
  // The events themselves say nothing more than that one came.
  alignas(struct inotify_event) char events[4096];
  bool came = false;
  while (read(watch, events, sizeof events) > 0) came = true;
  return came;
}

}  // namespace

FileHandle FileWatchWrites(FileHandle handle) {
  return WatchOpenFile(handle, IN_MODIFY | IN_CLOSE_WRITE);
}

FileHandle FileWatchCloses(FileHandle handle) { return WatchOpenFile(handle, IN_CLOSE_WRITE); }

bool FileAwaitWrites(FileHandle watch, int ms) {
  if (watch < 0) {
    PauseFor(ms < 2 ? ms : 2);
    return true;
  }
  return WaitFor([watch] { return DrainWatch(watch); }, watch, ms) == WaitEnd::kDone;
}

void FileUnlock(FileHandle handle) { flock(handle, LOCK_UN); }

void FileStartFlush(FileHandle handle) { sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE); }

bool FileFlush(FileHandle handle) { return fdatasync(handle) == 0; }

bool FileFlushDirectory(const PString& name, FileHandle witness) {
  SystemName sys(name);
  if (sys.empty()) return false;
  int fd = open(sys.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return (errno == EACCES || errno == EMFILE || errno == ENFILE) && syncfs(witness) == 0;
  }
  bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}
