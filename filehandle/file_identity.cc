#include "filehandle/file_identity.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "platform/dos_path.h"

namespace {

constexpr unsigned kWanted =
    STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;

FileTime TimeOf(const struct statx_timestamp& t) {
  return {static_cast<std::int64_t>(t.tv_sec), t.tv_nsec};
}

void Fill(const struct statx& st, FileIdentity* identity, FileFacts* facts) {
  // The device as stat gives it, so that the FileId agrees with the one the
  // opens give.
  identity->id = {static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor)),
                  st.stx_ino};
  identity->has_birth = (st.stx_mask & STATX_BTIME) != 0;
  identity->birth_sec = identity->has_birth ? st.stx_btime.tv_sec : 0;
  identity->birth_nsec = identity->has_birth ? st.stx_btime.tv_nsec : 0;
  identity->has_generation = false;
  identity->generation = 0;
  if (facts != nullptr) {
    facts->size = static_cast<FileOffset>(st.stx_size);
    facts->mtime = TimeOf(st.stx_mtime);
    facts->ctime = TimeOf(st.stx_ctime);
  }
}

// The generation, where the file system gives one (ext4, XFS, Btrfs; not
// tmpfs or NFS). The kernel stores an int whatever the request's size says.
// A birth time tells a reused inode already (it is the new file's creation,
// to the nanosecond): the generation is asked for only where there is none.
void AddGeneration(int fd, FileIdentity* identity) {
  if (identity->has_birth) return;
  int generation = 0;
  if (ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
    identity->has_generation = true;
    identity->generation = static_cast<std::uint32_t>(generation);
  }
}

}  // namespace

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (!(a.id == b.id)) return false;
  if (a.has_birth && b.has_birth && (a.birth_sec != b.birth_sec || a.birth_nsec != b.birth_nsec)) {
    return false;
  }
  return !(a.has_generation && b.has_generation && a.generation != b.generation);
}

bool FileIdentityOf(FileHandle handle, FileIdentity* identity, FileFacts* facts) {
  struct statx st;
  if (handle < 0 || statx(handle, "", AT_EMPTY_PATH, kWanted, &st) != 0) return false;
  Fill(st, identity, facts);
  if (S_ISREG(st.stx_mode)) AddGeneration(handle, identity);
  return true;
}

bool FileRegularFacts(const char* path, FileIdentity* identity, FileFacts* facts) {
  struct statx st;
  if (path[0] == 0 || statx(AT_FDCWD, path, 0, kWanted, &st) != 0 || !S_ISREG(st.stx_mode)) {
    return false;
  }
  Fill(st, identity, facts);
  return true;
}

bool FilePathIdentity(const char* path, FileIdentity* identity, bool generation) {
  struct statx st;
  if (path[0] == 0 || statx(AT_FDCWD, path, 0, kWanted, &st) != 0) return false;
  Fill(st, identity, nullptr);
  if (!generation || identity->has_birth) return true;
  // The generation needs the file open. Only a regular file is opened, and
  // only for reading (which breaks no lease and waits for nothing); the
  // identity then comes from what was opened, in case the name changed.
  if (!S_ISREG(st.stx_mode)) return true;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return true;
  FileIdentityOf(fd, identity);
  close(fd);
  return true;
}

bool FilePathIdentitySynced(const char* path, FileIdentity* identity, FileFacts* facts) {
  struct statx st;
  if (path[0] == 0 || statx(AT_FDCWD, path, AT_STATX_FORCE_SYNC, kWanted, &st) != 0) return false;
  Fill(st, identity, facts);
  return true;
}

bool FileNameIdentity(const PString& name, FileIdentity* identity, bool generation) {
  char path[256];
  ToSystemPath(name.view(), path);
  return FilePathIdentity(path, identity, generation);
}

bool FileChangedWithin(const FileFacts& facts, double seconds) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  double age = static_cast<double>(now.tv_sec - facts.mtime.sec) +
               (static_cast<double>(now.tv_nsec) - static_cast<double>(facts.mtime.nsec)) * 1e-9;
  return age < seconds;
}
