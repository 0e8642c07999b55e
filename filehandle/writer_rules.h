// The rules about writers that the split and the settle share.
#pragma once

#include "filehandle/file_handle.h"
#include "filehandle/file_identity.h"

// Without a lease: a bag whose data changed less than this long ago may be
// in the middle of an append.
constexpr double kQuietSeconds = 2.0;

// How long a writer that appears while the run needs the bag quiet (during
// its split, at its end, at its erase) is waited for. One that writes on for
// longer leaves the bag for a later run.
constexpr int kMostWriterWaitMs = 10000;

// Without a lease: whether a file with `facts` is quiet, its data unchanged
// for kQuietSeconds.
bool FileQuiet(const FileFacts& facts);

// Without a lease: waits until the open file is quiet, for `most_ms` at most
// (a break ends it sooner); each write wakes the wait. `facts` are the facts
// at the last look, and `moved` (when given) is set when they moved. True
// when the file is quiet.
bool AwaitFileQuiet(FileHandle handle, FileFacts* facts, int most_ms, bool* moved = nullptr);
