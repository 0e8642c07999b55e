// Splits input bags, article by article, into the output bags.
#pragma once

#include "common/pstring.h"
#include "filehandle/file_handle.h"
#include "splitter/split_state.h"

// Shows the "Processing: " line of the input bag `name`.
void ShowProcessing(const PString& name);

// Opens the input bag `name` for splitting: for reading, and held against
// every other open; -1 when it can't be. `id` receives its identity and
// `failure`, when given, why an open failed.
FileHandle OpenBag(const PString& name, FileId* id, OpenFailure* failure = nullptr);

// Splits the input bag InFileName completely: it is given still open and
// held (locked), its handle the caller's now. Or leaves it (`left`) to
// another run or writer that holds it (the handle is then -1), or for a
// later run because another program writes to it (splitter/bag_writers.h).
// Does not return on any other failure.
BagSplit ProcessBag();

// Splits what the open input bag `bag` holds beyond `bag->split` (articles
// added since its split ended, or the whole of a new bag that took its place
// under its name), with its "Processing: " line and its row of dots, from a
// clean start; `bag->split` and `bag->watch` are then where the split
// stands. Sets `bag->left` when the bag is left for a later run: another
// program went on writing to it. The handle stays the caller's. Does not
// return on failure.
void ResumeBag(BagSplit* bag);
