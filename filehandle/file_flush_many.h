// The data of many files brought to stable storage at once. Each file's
// flush (the fdatasync of FileFlush) is issued together with the others,
// so that the file system can join them into a few journal commits instead
// of one commit after another.
#pragma once

#include "filehandle/file_handle.h"

// How the flushes are issued. kRing: all at once through one io_uring
// (IORING_OP_FSYNC with IORING_FSYNC_DATASYNC, run by the kernel's worker
// threads); kThreads: fdatasync from a few threads of the program's own;
// kEachInTurn: fdatasync of one file after another.
enum class FlushWay { kRing, kThreads, kEachInTurn };

struct FlushManyResult {
  int failed = 0;                        // how many of the files failed to flush
  FlushWay way = FlushWay::kEachInTurn;  // the way the last flushes took
};

// Flushes the data of each of the `count` open files `handles` and sets
// `failed[i]` to whether the flush of `handles[i]` failed. It returns when
// every flush has ended. The ring is tried first unless `MORVEX_FLUSH` in
// the environment asks for "threads" or "each"; where the kernel refuses a
// ring (kernel.io_uring_disabled, a container's seccomp, an old kernel) or
// liburing is not installed, the threads take over, and where no thread can
// be started the calling thread flushes what is left.
FlushManyResult FileFlushMany(const FileHandle* handles, int count, bool* failed);
