// A packed bag (unpack/packed_form.h) is split as if its unpacked content had
// been the bag. Its content is unpacked first, whole, into a file without a
// name in the current directory, on the file system of the output bags, and
// that file is split like any bag, so that byte counts can be confirmed
// anywhere in it and memory stays the same for any size. The packed bag
// itself stays open and locked as the input bag that is held and erased; its
// split ends at the end of its packed stream.
#pragma once

#include "filehandle/file_handle.h"

// The unpacked content of a packed bag, while it is split.
struct UnpackedBag {
  FileHandle file = -1;       // the unnamed file that holds it, at its start
  FileOffset size = -1;       // its size; -1 while no content is unpacked
  FileOffset packed_end = 0;  // where the packed stream ends in the bag
};

enum class Unpack {
  kPlain,        // no packed stream stands there: the bag is split as it is
  kUnpacked,     // `into` holds the content
  kUnreadable,   // the bag can't be read, the stream is damaged or cut short
                 // inside a gzip member, a batch line is followed by no known
                 // stream, the content has no byte at all, or the file system
                 // would fall under its reserve (unpack/spool_reserve.h)
  kWriteFailed,  // the unpacked file could not be written (a full disk)
};

// Looks at the bag `bag` from `at` on (its position is `at`). When it holds
// a packed stream there, unpacks it whole into a new file without a name in
// the current directory and gives kUnpacked; the position of `bag` is then
// not known. A break that comes while it unpacks is seen at the console
// writes it makes between blocks. On failure nothing is left open.
[[nodiscard]] Unpack UnpackBag(FileHandle bag, FileOffset at, UnpackedBag* into);
