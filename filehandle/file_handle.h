// The file-handle layer: the program's only way to create, open, read, write,
// position, close and erase files. Each operation reports failure through its
// result (or not at all) and never ends the program or writes a message.
#pragma once

#include <cstdint>

#include "common/pstring.h"

using FileHandle = int;  // a POSIX file descriptor; -1 for none
using FileOffset = std::int64_t;

// Open modes: access code in bits 0-2, sharing mode in bits 4-6.
constexpr std::uint8_t kOpenReadDenyAll = 0x10;       // input bag
constexpr std::uint8_t kOpenReadWriteDenyAll = 0x12;  // output bag

// Seek methods.
constexpr std::uint8_t kSeekFromStart = 0;
constexpr std::uint8_t kSeekFromCurrent = 1;
constexpr std::uint8_t kSeekFromEnd = 2;

// Creates (or empties) the named file, open for reading and writing.
// A file that FileOpen would refuse for writing is refused and left as it is.
FileHandle FileCreate(const PString& name);
// Creates the named file only when no file of that name exists; -1 when one
// does (or the create is refused). Never empties anything.
FileHandle FileCreateNew(const PString& name);
// Opens an existing regular file at position 0 with the access and sharing
// that `mode` asks for; -1 when it can't.
FileHandle FileOpen(const PString& name, std::uint8_t mode);
// Reads up to `count` bytes; fewer come back only at the end of the file or
// when the read failed (0 when it failed before any byte arrived).
std::uint16_t FileRead(FileHandle handle, void* buffer, std::uint16_t count);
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
// left where it was.
bool FileAtEof(FileHandle handle);
void FileClose(FileHandle handle);
// Removes the named file, unless it is read-only or in use; reports nothing.
void FileErase(const PString& name);
// Cuts the file to `length` bytes; false when that was refused.
bool FileTruncate(FileHandle handle, FileOffset length);
// Brings the named file (or directory) to stable storage; false on failure.
bool FileFlush(const PString& name);
// Starts writing the named file's data to its medium without waiting, so that
// a later FileFlush of it (and of others started alike) finds the work done.
// Reports nothing: FileFlush is what makes sure.
void FileStartFlush(const PString& name);
