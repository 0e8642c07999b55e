#include "filehandle/scratch_file.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/dos_path.h"

namespace {

// The system form of a directory's path, zero-terminated; empty for none.
struct SystemDir {
  char path[256];
  explicit SystemDir(const PString& name) { ToSystemPath(name.view(), path); }
  bool empty() const { return path[0] == 0; }
};

}  // namespace

FileHandle FileCreateUnnamed(const PString& dir) {
  SystemDir sys(dir);
  if (sys.empty()) return -1;
  // O_EXCL: the file can never be given a name later.
  int fd = open(sys.path, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  return FileCreateUnlinked(dir);
}

FileHandle FileCreateUnlinked(const PString& dir) {
  SystemDir sys(dir);
  if (sys.empty()) return -1;
  // A hidden name: no search of the program ever takes it for a bag.
  char path[sizeof sys.path + 16];
  std::snprintf(path, sizeof path, "%s/.morvex-XXXXXX", sys.path);
  int fd = mkostemp(path, O_CLOEXEC);
  if (fd < 0) return -1;
  if (unlink(path) != 0) {
    // Some file systems refuse to unlink a file that is open: closed, it
    // goes; a file that keeps a name is never used.
    close(fd);
    unlink(path);
    return -1;
  }
  return fd;
}

bool FileSystemSpace(FileHandle handle, FileOffset* available, FileOffset* size) {
  struct statvfs fs;
  if (fstatvfs(handle, &fs) != 0) return false;
  *available = static_cast<FileOffset>(fs.f_bavail) * static_cast<FileOffset>(fs.f_frsize);
  *size = static_cast<FileOffset>(fs.f_blocks) * static_cast<FileOffset>(fs.f_frsize);
  return true;
}
