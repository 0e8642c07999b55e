// A digest of the bytes split from a bag so far, kept as they go through the
// buffer, and the re-reads that tell whether the file still holds them: an
// append leaves them as they were, a rewrite under the same name does not.
// The digest is XXH3 (64 bits): fast enough to cost nothing beside the
// copy, and not meant to stand against someone who makes collisions on
// purpose.
#pragma once

#include <cstddef>
#include <cstdint>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "filehandle/file_handle.h"

struct BagDigest {
  XXH3_state_t state;
  FileOffset start = 0;   // the bytes digested are the file's from `start`,
  FileOffset length = 0;  // `length` of them
};

// Starts over: no bytes digested, the next ones to come from `start`.
void DigestStart(BagDigest* digest, FileOffset start = 0);
// Adds the next `count` bytes of the file.
void DigestAdd(BagDigest* digest, const void* bytes, std::size_t count);
// The digest of the bytes added so far.
std::uint64_t DigestValue(const BagDigest& digest);

// True when the open file still holds the bytes digested where they were;
// reads them again. False when the file is shorter or can't be read.
bool FileHoldsDigested(FileHandle handle, const BagDigest& digest);
// Digests the `length` bytes from `start` of the open file into `digest`
// (started anew); false when the file is shorter or can't be read.
bool FileDigestOf(FileHandle handle, FileOffset start, FileOffset length, BagDigest* digest);

// True when the `count` bytes at `offset` of the open file are `bytes`: a
// look at one place, for a quick check before the whole re-read.
bool FileHoldsBytes(FileHandle handle, FileOffset offset, const void* bytes, std::uint16_t count);
