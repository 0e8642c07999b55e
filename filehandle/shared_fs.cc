#include "filehandle/shared_fs.h"

#include <sys/vfs.h>

#include <cstring>

namespace {

// The f_type of each, as the kernel's magic numbers give them.
constexpr long kSharedTypes[] = {
    0x6969,      // NFS
    0x65735546,  // FUSE (GlusterFS's client among them)
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x01021997,  // 9p
    0x00C36400,  // Ceph
    0x5346414F,  // AFS (OpenAFS)
    0x6B414653,  // AFS (kAFS)
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
};

}  // namespace

bool SharedFsType(long type) {
  // f_type is signed on some systems: the magic numbers are 32 bits.
  const long magic = type & 0xFFFFFFFFL;
  for (long shared : kSharedTypes) {
    if (magic == shared) return true;
  }
  return false;
}

bool FileOnSharedFs(FileHandle handle) {
  struct statfs fs;
  return handle >= 0 && fstatfs(handle, &fs) == 0 && SharedFsType(static_cast<long>(fs.f_type));
}

bool PathDirOnSharedFs(const char* path) {
  char dir[512];
  const char* slash = std::strrchr(path, '/');
  std::size_t len = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
  if (len >= sizeof dir) return false;
  std::memcpy(dir, path, len);
  dir[len] = 0;
  // The bags of a pattern lie in one directory: its file system is asked
  // once, and then again only for another directory.
  static char asked[sizeof dir] = {};
  static bool known = false;
  static bool shared = false;
  if (known && std::strcmp(asked, dir) == 0) return shared;
  struct statfs fs;
  if (statfs(len == 0 ? "." : dir, &fs) != 0) return false;  // not kept: asked again next time
  std::memcpy(asked, dir, len + 1);
  known = true;
  shared = SharedFsType(static_cast<long>(fs.f_type));
  return shared;
}
