// Scratch files: files without a name, on the file system of a chosen
// directory, that go away when they are closed or the program ends; and the
// room left on a file system.
#pragma once

#include "common/pstring.h"
#include "filehandle/file_handle.h"

// Creates a file without a name in the directory `dir`, open for reading and
// writing, that goes away when it is closed or the program ends, however it
// ends. Where the file system can't make such a file, FileCreateUnlinked's.
// -1 when neither can be made.
FileHandle FileCreateUnnamed(const PString& dir);
// The same made the old way: a file created under a new hidden name in `dir`,
// that name removed at once. A crash between the two leaves the file behind.
FileHandle FileCreateUnlinked(const PString& dir);

// The bytes that the file system of the open file has free for any user, and
// its size; false when the system can't tell.
bool FileSystemSpace(FileHandle handle, FileOffset* available, FileOffset* size);
