#include "filehandle/file_handle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "filehandle/file_lease.h"
#include "platform/dos_path.h"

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
// exclusive lock that the sharing mode asks for. Closes it on refusal. A
// file that this open has just created gets its owner-write bit whatever the
// umask: a new file is a normal, writable file.
FileHandle Admit(int fd, bool writing, bool exclusive, FileId* id = nullptr, bool created = false) {
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  if (created && IsReadOnly(st) && fchmod(fd, (st.st_mode & 07777) | S_IWUSR) == 0) {
    st.st_mode |= S_IWUSR;
  }
  if (!S_ISREG(st.st_mode) || (writing && IsReadOnly(st)) ||
      (exclusive && flock(fd, LOCK_EX | LOCK_NB) != 0)) {
    close(fd);
    return -1;
  }
  if (id != nullptr) *id = IdOf(st);
  return fd;
}

// O_NONBLOCK keeps an open of a FIFO from waiting for a writer; it has no
// effect on the regular files that are the only ones admitted.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

}  // namespace

FileHandle FileCreate(const PString& name) {
  SystemName sys(name);
  if (sys.empty()) return -1;
  int fd = open(sys.path, O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0666);
  if (fd >= 0) return Admit(fd, true, true, nullptr, true);
  // Opened without truncating, so that a refused create empties nothing.
  fd = Admit(open(sys.path, O_RDWR | kOpenFlags), true, true);
  if (fd >= 0 && ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

FileHandle FileCreateNew(const PString& name, FileId* id) {
  SystemName sys(name);
  if (sys.empty()) return -1;
  return Admit(open(sys.path, O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0666), true, true, id, true);
}

FileHandle FileOpen(const PString& name, std::uint8_t mode, FileId* id) {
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
  return Admit(open(sys.path, access | kOpenFlags), access != O_RDONLY, exclusive, id);
}

std::uint16_t FileRead(FileHandle handle, void* buffer, std::uint16_t count, bool* failed) {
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
    case kSeekFromCurrent:
      whence = SEEK_CUR;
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

bool FileAtEof(FileHandle handle) {
  FileOffset pos = FilePos(handle);
  FileSeek(handle, kSeekFromEnd, 0);
  FileOffset size = FilePos(handle);
  FileSeek(handle, kSeekFromStart, pos);
  return pos >= size;
}

void FileClose(FileHandle handle) {
  FileLetGoLease(handle);
  close(handle);
}

void FileErase(const PString& name) {
  SystemName sys(name);
  if (sys.empty()) return;
  // A file in use by another open (the lock) or read-only is not erased.
  FileHandle fd = Admit(open(sys.path, O_RDONLY | kOpenFlags), true, true);
  if (fd < 0) return;
  unlink(sys.path);
  close(fd);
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

int FileEraseHeld(const PString* names, int count, FileHandle held) {
  constexpr int kMostNames = 64;
  struct stat mine;
  if (count > kMostNames || fstat(held, &mine) != 0 || IsReadOnly(mine)) return 0;
  bool matches[kMostNames] = {};
  for (int i = 0; i < count; ++i) {
    SystemName sys(names[i]);
    struct stat named;
    matches[i] = !sys.empty() && stat(sys.path, &named) == 0 && IdOf(named) == IdOf(mine);
  }
  int erased = 0;
  for (int i = 0; i < count; ++i) {
    if (matches[i] && unlink(SystemName(names[i]).path) == 0) ++erased;
  }
  return erased;
}

bool FileHasWriters(FileHandle handle) {
  // The lease is taken with its break told by a handled signal: a writer
  // whose open comes between the take and the let-go must not end the run.
  LeaseTake take = FileTakeLease(handle);
  if (take == LeaseTake::kTaken) FileLetGoLease(handle);
  return take == LeaseTake::kWriters;
}

void FileUnlock(FileHandle handle) { flock(handle, LOCK_UN); }

void FileStartFlush(FileHandle handle) { sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE); }

bool FileFlush(FileHandle handle) { return fdatasync(handle) == 0; }

bool FileFlushDirectory(const PString& name, FileHandle witness) {
  SystemName sys(name);
  if (sys.empty()) return false;
  int fd = open(sys.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES && syncfs(witness) == 0;
  bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}
