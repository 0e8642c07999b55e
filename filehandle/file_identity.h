// Which file a handle or a name stands for, told in a way that a file made
// later cannot share, and what the file holds and when it last changed.
//
// Device and inode alone do not do: an erase frees the inode, and the file
// system may give it at once to the next file created (ext4 does), which a
// feeder may then move over a later name of the pattern. Such a file has
// another birth time and, where the file system keeps one, another inode
// generation.
#pragma once

#include <cstdint>

#include "common/pstring.h"
#include "filehandle/file_handle.h"

struct FileIdentity {
  FileId id;
  // The birth time, where the file system records one (statx STATX_BTIME).
  bool has_birth = false;
  std::int64_t birth_sec = 0;
  std::uint32_t birth_nsec = 0;
  // The inode generation, where the file system gives one (FS_IOC_GETVERSION)
  // and records no birth time: a birth time tells a reused inode by itself.
  bool has_generation = false;
  std::uint32_t generation = 0;
};

// True when `a` and `b` are one file: the same device and inode, and the
// same birth time and generation wherever both of them know it.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// A point in time as the file system keeps it.
struct FileTime {
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// What tells, where no lease can be had, that a file changed: its size, the
// time its data last changed (mtime) and the time its inode last changed
// (ctime: also a truncation to the same size, a rename or a chmod).
struct FileFacts {
  FileOffset size = -1;
  FileTime mtime;
  FileTime ctime;
  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

// The identity of the open file, and its facts when `facts` is given; false
// when the system can't tell.
bool FileIdentityOf(FileHandle handle, FileIdentity* identity, FileFacts* facts = nullptr);

// The identity of the file that `name` names now, following symbolic links;
// false when it names none. The generation takes an open of the file; it is
// left out unless `generation` asks for it (a file that is open somewhere
// can't have its inode given to another, so device and inode tell it).
bool FileNameIdentity(const PString& name, FileIdentity* identity, bool generation = true);
// The same for a path in the system's form (zero-terminated); for the layer.
bool FilePathIdentity(const char* path, FileIdentity* identity, bool generation = true);

// The identity (without a generation) and the facts of the regular file
// that `path` (the system's form) names now, following symbolic links;
// false for anything else.
bool FileRegularFacts(const char* path, FileIdentity* identity, FileFacts* facts);

// The identity and the facts of the file that `path` (the system's form)
// names now, following symbolic links, asked of the file system itself
// (AT_STATX_FORCE_SYNC): past a network file system's cache of attributes,
// which may be seconds old. No generation. False when it names none.
bool FilePathIdentitySynced(const char* path, FileIdentity* identity, FileFacts* facts);

// True when the file's data changed (by its mtime) less than `seconds` ago
// by the system clock, or its mtime lies ahead of the clock.
bool FileChangedWithin(const FileFacts& facts, double seconds);
