// Splits input bags, article by article, into the output bags.
#pragma once

#include "common/pstring.h"
#include "filehandle/file_handle.h"
#include "splitter/bag_writers.h"

// An input bag split to its end, still open and held (locked): its handle
// is the caller's now. Or one left: to another run or a writer that holds
// it (`left`, handle -1), or for a later run because another program writes
// to it (splitter/bag_writers.h): `left`, and its handle, when the split had
// begun (-1 when not), is the caller's to let go.
struct SplitBag {
  BagWatch watch;  // what tells what its writers did
  FileHandle handle;
  FileId id;
  FileOffset split;  // bytes split: the whole bag
  bool left;
};

// Shows the "Processing: " line of the input bag `name`.
void ShowProcessing(const PString& name);

// Opens the input bag `name` for splitting: for reading, and held against
// every other open; -1 when it can't be. `id` receives its identity and
// `failure`, when given, why an open failed.
FileHandle OpenBag(const PString& name, FileId* id, OpenFailure* failure = nullptr);

// Splits the input bag InFileName completely, or leaves it to another run
// or writer that holds it (the handle is then -1). Does not return on any
// other failure.
SplitBag ProcessBag();

// Splits what the open input bag `handle` (the file `id`, shown as `name`)
// holds beyond `offset` (articles added since its split ended, or the whole
// of a new bag that took its place under its name), with its "Processing: "
// line and its row of dots; gives the offset up to which it is split now,
// and `watch` goes on with the split. Sets `left` when the bag is left for a
// later run: another program went on writing to it. The handle stays the
// caller's. Does not return on failure.
FileOffset ResumeBag(FileHandle handle, const FileId& id, const PString& name, FileOffset offset,
                     BagWatch* watch, bool* left);
