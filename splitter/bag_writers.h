// The writers of the bag in hand. A bag is split only as it is: its articles
// are taken as the bag holds them, each once, whoever writes to it, lock or
// no lock.
//
// A read lease on the bag tells when another program opens it for writing
// (or truncates it); where none can be had (another owner, NFS) its size,
// mtime and ctime do. When the bag changed, its writer is waited for, and
// then the bytes already split are looked at again: still there means
// articles were appended, and the split goes on; gone means a new bag under
// the old name, split from its start (what the old one held and was not yet
// copied was destroyed by its writer). An article that runs to the bag's
// end is taken only once no other program has the bag open for writing, or
// once its byte count confirms that end: a writer may be half-way through
// appending it. One shorter than its count says (a marker line alone
// included) is being appended whatever the lease or the facts tell, unless
// the bag has not changed for kStaleCountSeconds (its count is wrong then):
// its rest is waited for within the writer bound, and the bag is left for a
// later run, nothing of it copied, when the rest does not come.
#pragma once

#include <cstdint>

#include "filehandle/file_digest.h"
#include "filehandle/file_handle.h"
#include "filehandle/file_identity.h"
#include "filehandle/writer_rules.h"

// What the run keeps of a bag to tell what its writers did: which file it
// is, the digest of the bytes split from it, and whether a lease tells of
// its writers (else its facts, as at the last look, do).
struct BagWatch {
  BagDigest digest;
  FileIdentity identity;
  FileFacts facts;
  bool leased = false;
};

// Starts watching the bag `handle`, just opened and split up to `offset`:
// takes its lease or notes its facts, and starts its digest there. False
// when another program has it open for writing and keeps it open for more
// than a moment: the bag is then left for a later run, with a line in the
// window.
bool WatchBag(FileHandle handle, FileOffset offset, BagWatch* watch);

// True when a waiting bag may hold other bytes than it did when `watch` last
// looked: its lease was let go for a writer, or (without a lease) its facts
// moved. A writer whose open waits for the lease has not written yet.
bool BagChanged(FileHandle handle, const BagWatch& watch);

// Notes the facts of a bag whose split has just ended, for BagChanged.
void NoteBagFacts(FileHandle handle, BagWatch* watch);

// The rest work on the bag in hand (InHandle, InWatch).

// Before each article: lets go of every broken lease at once (this bag's and
// those of the bags that wait), so that their writers go on. When this bag
// changed, waits for its writer and looks at what it did. False when the
// writer outlasts the bound: the bag is left for a later run, with a line in
// the window.
bool WatchWriters();

// For the article in the buffer, which runs to what is now the bag's end:
// true when that is the bag's end for sure (never while the article is
// shorter than its count says, unless the bag is stale).
bool BagEndIsSure();

// After an end that was not sure: waits for the writer, as WatchWriters
// does, so that the article can be read again; for an article shorter than
// its count, for its rest first (a round of it). False as for WatchWriters,
// and when the rest has not come within the writer bound.
bool AwaitBagWriters();

// Notes bytes just copied from the bag at Consumed (the next ones after
// those noted before; `first` for the first bytes of an article): they enter
// its digest, and the first and last bytes of the article are kept for a
// quick look.
void NoteSplit(const std::uint8_t* bytes, std::uint16_t count, bool first);

// True when the bag still holds what was split from it: the quick look at
// the first and last bytes of the last article split where they are known
// (a rewrite that leaves those as they were and changes bytes before them
// passes it), else a re-read of all of them.
bool BagHoldsSplit();
