// Erasing a split bag's names with no moment in which a file that another
// program renames over a name could be erased in its place.
//
// A look at the name followed by an unlink always leaves such a moment. So
// each name is first moved aside, in one atomic rename that never replaces
// anything (renameat2 RENAME_NOREPLACE), to a hidden name in the same
// directory that names this run; what was moved is then checked, and
// unlinked only when it is the very file that was split, holding exactly
// what was split. Anything else is put back under its name, again without
// replacing anything. A name that names another file already when the
// erase comes to it (a batch renamed over the bag while it waited) is not
// moved at all: while moved, its name would be free for a feeder's create.
//
// The hidden name is ".<name>.morvex-<boot>-<pid namespace>-<pid>-<start>-<n>":
// the boot, the process and its start time tell a later run whether the run
// that set it aside still runs; only names of runs that are gone are put
// back (FileRestoreAside), so that a run never takes what a live run holds
// for the microseconds of its erase. A leading dot keeps the search from
// ever taking such a name for a bag.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/pstring.h"
#include "filehandle/file_handle.h"
#include "filehandle/file_identity.h"

struct EraseCount {
  int erased = 0;      // names removed
  int put_back = 0;    // names of another file (or of the file grown), left as they were
  int left_aside = 0;  // another file's, whose name a third file took meanwhile
  int checked = 0;     // removed through a plain rename aside (below)
};

// Removes each of the `count` names that names the file open as `held`
// (whose identity is `identity`) while that file holds exactly `split` bytes.
// A read-only file keeps its names. Symbolic links among the names are
// handled before the other names, so that a link to another of them still
// leads to the file when it is looked at.
//
// A name that another file took meanwhile keeps that file. When a third file
// took the name while that one was aside (two renames over one name within
// microseconds, which would have destroyed the second file without this
// run), the second stays under its hidden name for a later run to put back
// once the name is free: counted in `left_aside`.
//
// Where the file system refuses an atomic rename that never replaces, and
// on file systems where a lease does not see every writer (NFS, FUSE and the
// like: filehandle/shared_fs.h), a name is moved aside by a plain rename
// (the hidden name is this run's, no other program's, so nothing is
// replaced), what was moved is asked of the file system itself
// (AT_STATX_FORCE_SYNC, past a cache of attributes) and unlinked only when
// it is the split file holding `split` bytes. Counted in `checked`. A put
// back there goes through a hard link, refused where the name is taken.
//
// With `kept_aside` given, a name that names the split file is left under
// its hidden name, added to `kept_aside` (a path of the system) and counted
// as erased: the file is unlinked only by FileDropAside, once no writer can
// add to it any more. A file that grows meanwhile keeps its hidden name, for
// a later run to put back when this one is gone (a file with no name left
// could never be named again).
EraseCount FileEraseNames(const PString* names, int count, FileHandle held,
                          const FileIdentity& identity, FileOffset split,
                          std::vector<std::string>* kept_aside = nullptr);

// Unlinks the hidden name `aside` (from FileEraseNames) while it names the
// file open as `held` and that file holds exactly `split` bytes; true when
// it did. Anything else is left under the hidden name.
bool FileDropAside(const std::string& aside, FileHandle held, const FileIdentity& identity,
                   FileOffset split);

// Puts the hidden name `aside` (from FileEraseNames) back under the name it
// was moved from, without replacing a file that took that name meanwhile;
// true when it did. False leaves it under the hidden name, for a later run
// to put back once the name is free.
bool FilePutBackAside(const std::string& aside);

// Puts back, under their own names, the files that runs which are gone (a
// kill or a power loss between the move aside and the unlink) left aside in
// `dir` (a directory part as the pattern gives it; empty for the current
// directory). What a run still running set aside is left to it; so is a
// file whose name has been taken since. Gives how many were put back, or -1
// when the directory is there but can't be listed; `kept`, when given,
// receives how many wait on because their name is taken.
int FileRestoreAside(const PString& dir, int* kept = nullptr);

// This run as the hidden names tell it: "<boot>-<pid namespace>-<pid>-<start>".
std::string FileRunTag();
// True when `tag`, as FileRunTag writes it, names a run that is known to be
// gone (another boot, or no such process any more); false for a live run,
// one that can't be told, and anything not written by FileRunTag.
bool FileRunTagGone(std::string_view tag);
// True when `tag`, as FileRunTag writes it, names a run of this boot (whose
// writes are all in the page cache, flushed or not); false for another boot,
// a boot that can't be told, and anything not written by FileRunTag.
bool FileRunTagOfThisBoot(std::string_view tag);
