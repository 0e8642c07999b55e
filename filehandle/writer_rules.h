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

// A bag whose last article is shorter than the byte count on its marker line
// says (a marker line alone at its end, as between a feeder's write of that
// line and its write of the article) is still being written, whatever its
// lease or its facts tell: its rest is waited for within kMostWriterWaitMs,
// and a bag still short then is left for a later run. Only a bag that no one
// has changed (data or inode) for this long has a wrong count instead: its
// last article then ends as if it carried none, so that a wrong count never
// stalls a feed.
constexpr double kStaleCountSeconds = 60.0;
// The bound in force: kStaleCountSeconds, unless a program that splits bags
// it made a moment before (the fuzzer, whose model knows only the plain
// rule) sets it lower.
extern double StaleCountSeconds;

// How long a wait for the rest of such an article goes before the article is
// read again.
constexpr int kCountedRestLookMs = 1000;

// Whether a file with `facts` is stale: neither its data nor its inode
// changed for StaleCountSeconds.
bool FileStale(const FileFacts& facts);

// Without a lease: whether a file with `facts` is quiet, its data unchanged
// for kQuietSeconds.
bool FileQuiet(const FileFacts& facts);

// Without a lease: waits until the open file is quiet, for `most_ms` at most
// (a break ends it sooner); each write wakes the wait. `facts` are the facts
// at the last look, and `moved` (when given) is set when they moved. True
// when the file is quiet.
bool AwaitFileQuiet(FileHandle handle, FileFacts* facts, int most_ms, bool* moved = nullptr);
