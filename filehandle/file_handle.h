// The file-handle layer: the program's only way to create, open, read, write,
// position, close and erase files. Each operation reports failure through its
// result (or not at all) and never ends the program or writes a message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/pstring.h"

using FileHandle = int;  // a POSIX file descriptor; -1 for none
using FileOffset = std::int64_t;

// Which file a name or a handle stands for: the same device and inode is the
// same file, whatever name (hard or symbolic link) led to it.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// Spreads an identity over the bits of a hash, for the open tables that
// keep files by identity (and probe by the low bits).
inline std::size_t HashFileId(const FileId& id) {
  std::uint64_t h = (id.ino * 0x9E3779B97F4A7C15u) ^ (id.dev * 0xC2B2AE3D27D4EB4Fu);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// Open modes: access code in bits 0-2, sharing mode in bits 4-6.
constexpr std::uint8_t kOpenReadDenyAll = 0x10;       // input bag
constexpr std::uint8_t kOpenReadWriteDenyAll = 0x12;  // output bag

// Seek methods.
constexpr std::uint8_t kSeekFromStart = 0;
constexpr std::uint8_t kSeekFromEnd = 2;

// Why an open or a create gave -1: another open holds the file's lock, or
// held it until it erased the file's last name; a create found a file of
// that name there; an open found no file of that name (ENOENT); no
// descriptor was left for it (EMFILE, ENFILE); or anything else.
enum class OpenFailure { kNone, kHeld, kExists, kGone, kNoHandle, kOther };

// Creates the named file only when no file of that name exists; -1 when one
// does (or the create is refused). Never empties anything. `id`, when given,
// receives the identity of the file opened; `failure`, when given, why
// there is none (kExists, or kHeld: another open took the new file's lock
// first).
FileHandle FileCreateNew(const PString& name, FileId* id = nullptr, OpenFailure* failure = nullptr);
// Opens an existing regular file at position 0 with the access and sharing
// that `mode` asks for; -1 when it can't. `id` and `failure` as for
// FileCreateNew; on kHeld, `id` receives the identity of the held file.
FileHandle FileOpen(const PString& name, std::uint8_t mode, FileId* id = nullptr,
                    OpenFailure* failure = nullptr);
// Reads up to `count` bytes; fewer come back only at the end of the file or
// when the read failed (0 when it failed before any byte arrived). `failed`,
// when given, tells the two apart: true when the read stopped on an error.
// `left`, when not -1, is how many bytes the file was last seen to hold past
// the position: a short read that has given that many is taken for the end,
// without the read that would give 0 (bytes a writer adds after it are left
// to the next look at the file's size).
std::uint16_t FileRead(FileHandle handle, void* buffer, std::uint16_t count, bool* failed = nullptr,
                       FileOffset left = -1);
// Reads up to `count` bytes from `offset` without moving the position; fewer
// come back only at the end of the file (0 at or past it), -1 when the read
// failed.
std::int32_t FileReadAt(FileHandle handle, FileOffset offset, void* buffer, std::uint16_t count);
// Writes `count` bytes; fewer come back when the medium is full, 0 on failure.
std::uint16_t FileWrite(FileHandle handle, const void* buffer, std::uint16_t count);
// Moves the position; gives the new position, or -1 when it was refused.
FileOffset FileSeek(FileHandle handle, std::uint8_t method, FileOffset offset);
// The current position, or -1.
FileOffset FilePos(FileHandle handle);
// True when the position is at or past the end of the file; the position is
// left where it was. `left`, when given, receives the bytes past the
// position (-1 when the position or the size can't be read).
bool FileAtEof(FileHandle handle, FileOffset* left = nullptr);
// Closes the handle, letting go of its lease if it holds one.
void FileClose(FileHandle handle);
// Cuts the file to `length` bytes; false when that was refused.
bool FileTruncate(FileHandle handle, FileOffset length);
// The size of the open file, or -1.
FileOffset FileSize(FileHandle handle);
// The identity of the file that `name` names now (following symbolic links);
// false when it names none.
bool FileNameId(const PString& name, FileId* id);
// True while another open of the file could still write to it (a read lease
// is granted only when no one has the file open for writing). False when no
// one can, and also where the system can't tell (no lease for this user or
// on this file system).
bool FileHasWriters(FileHandle handle);
// A watch on the open file `handle` that FileAwaitWrites waits on: it wakes
// when someone writes to the file or closes it after writing, also once the
// file has no name left. -1 where the system offers no such watch. Closed
// with FileClose.
FileHandle FileWatchWrites(FileHandle handle);
// The same watch, woken only when someone closes the file after writing.
FileHandle FileWatchCloses(FileHandle handle);
// Waits until the file that `watch` watches was written to or closed after
// writing since the last wait, or `ms` milliseconds have passed, or a break
// came (platform/wait.h); true when it was. Without a watch (-1) it waits
// 2 ms at most and gives true, so that a caller that polls looks again.
bool FileAwaitWrites(FileHandle watch, int ms);
// Lets go of the sharing lock of an open handle: the handle stays open for a
// later FileFlush, and others may open the file meanwhile.
void FileUnlock(FileHandle handle);
// Starts writing the file's data to its medium without waiting, so that a
// later FileFlush of it (and of others started alike) finds the work done.
// Reports nothing: FileFlush is what makes sure.
void FileStartFlush(FileHandle handle);
// Brings the open file's data to stable storage; false on failure.
bool FileFlush(FileHandle handle);
// Brings the entries of the named directory to stable storage. A directory
// that can be written but not read can't be opened for that, nor any
// directory when no descriptor is left; then the whole file system of
// `witness` (an open file in that directory) is flushed.
bool FileFlushDirectory(const PString& name, FileHandle witness);
