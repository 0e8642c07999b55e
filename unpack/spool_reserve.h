// The free space that unpacking a bag leaves on the file system of the
// output bags, so that a batch that unpacks to far more than its size (by
// mistake or by design, a "decompression bomb") can't fill the spool.
#pragma once

#include "filehandle/file_handle.h"

// The reserve of a file system of `size` bytes: 5% of it, at least 64 MiB.
FileOffset SpoolReserve(FileOffset size);

// Whether `length` more bytes may go to `file` without its file system
// falling under the reserve. False also when the free space can't be known.
bool RoomInSpool(FileHandle file, FileOffset length);
