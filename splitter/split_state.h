// The split state: program-wide variables that describe the input bag being
// split and the article in hand. Positions in BagBuffer count from 1.
#pragma once

#include <cstdint>

#include "common/pstring.h"
#include "filehandle/file_handle.h"
#include "splitter/bag_writers.h"
#include "unpack/unpacked_bag.h"

constexpr std::uint16_t kBagBufferSize = 32768;
constexpr std::uint16_t kChunkSize = 32000;
constexpr std::uint16_t kCarrySize = kBagBufferSize - kChunkSize;  // 768

extern std::uint8_t BagBuffer[kBagBufferSize];
// Valid bytes at positions 1 to BufferLength; 32768 when the buffer is full.
extern std::uint16_t BufferLength;
// Bytes of the current article held from position 1, or 0 when the buffer is
// full and the article continues beyond it.
extern std::uint16_t MessageLength;
// Offset in the input bag of the first byte not yet copied to an output bag.
extern FileOffset Consumed;
// Offset at which the current article ends by the byte count on its marker
// line, or -1 when the line carries none or the bag does not confirm it.
extern FileOffset CountedEnd;
// True once the bag has confirmed CountedEnd: a marker stands there, or the
// bag ends there.
extern bool CountConfirmed;
// True when FindMessageEnd found the article running to the end of what the
// bag holds now: no marker after it and the buffer not full.
extern bool EndsAtBagEnd;
// True when the article in hand runs to what is now the bag's end, and its
// count past it: it is shorter than its count says, and its writer may still
// be appending it (or the count is wrong).
extern bool CountPastEnd;
// The open input bag, from its open to its settle.
extern FileHandle InHandle;
// The unpacked content of InHandle while it is split (a packed bag); size -1
// otherwise. Reset at the start of each split.
extern UnpackedBag Unpacked;
inline bool InputUnpacked() { return Unpacked.size >= 0; }
// What the split reads: the unpacked content of a packed bag, or the bag.
inline FileHandle SplitSource() { return InputUnpacked() ? Unpacked.file : InHandle; }
// Which file InHandle holds open.
extern FileId InFileId;
extern PString InFileName;
// What tells what the writers of InHandle did (splitter/bag_writers.h): its
// identity, the digest of the bytes split from it (up to Consumed), its
// lease or its facts.
extern BagWatch InWatch;
// The first and the last bytes (up to kLookSize each) of the last article
// split from it, for a quick look at whether it still holds them; lengths 0
// when not known.
constexpr std::uint16_t kLookSize = 512;
struct ArticleLook {
  FileOffset head_at = 0;
  std::uint16_t head_length = 0;
  std::uint16_t tail_length = 0;
  std::uint8_t head[kLookSize];
  std::uint8_t tail[kLookSize];
};
extern ArticleLook LastArticle;

// One input bag's split: what the driver gets from ProcessBag for each bag,
// what the settle room keeps while the bag waits and resumes it through. The
// program-wide variables above describe the split in hand only: LoadSplit
// makes a BagSplit the split in hand from a clean start, TakeSplit gives it
// back as it stands.
struct BagSplit {
  BagWatch watch;  // what tells what its writers did
  FileId id;
  PString name;
  FileOffset split = 0;  // bytes split (Consumed)
  FileHandle handle = -1;
  // Left: to another run or a writer that holds it (handle -1), or for a
  // later run because another program writes to it (its handle, when the
  // split had begun, is the caller's to let go).
  bool left = false;
};

// Makes `bag` the split in hand: InHandle, InFileId, InFileName, Consumed and
// InWatch describe it, and nothing of an article or of unpacked content of
// an earlier split is left (LastArticle unknown).
void LoadSplit(const BagSplit& bag);
// The split in hand as it stands, `left` as given; InHandle is -1 after.
BagSplit TakeSplit(bool left);

// Base name (without ".Bag") of the current article's output bag.
extern PString OutName;
// Greatest length of an output base name, 1 to 8.
extern std::int16_t MaxNameLen;
