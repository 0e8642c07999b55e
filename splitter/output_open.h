// The open of an output bag for one article's append. Another run (or a
// batcher taking the bag away) holds an output bag's lock only while it
// writes one article, a matter of milliseconds: a lock that is taken is
// waited for, up to kMostOutputWaitMs, and only a lock held longer fails the
// open.
#pragma once

#include "common/pstring.h"
#include "filehandle/file_handle.h"

constexpr int kMostOutputWaitMs = 3000;

// Opens the output bag `name` under its lock, creating it when no file of
// that name exists (a bag that exists is never emptied). While another open
// holds the lock, tries again after short pauses, each time opening the
// name afresh, so that a bag renamed away meanwhile is not written to. The
// file `own` (the input bag in hand) is never waited for: its lock is this
// run's. `id` receives the identity of the file opened; -1 on failure.
FileHandle OpenOutputFile(const PString& name, const FileId& own, FileId* id);
