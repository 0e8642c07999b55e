#include "splitter/process_bag.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "console/console.h"
#include "driver/fatal_error.h"
#include "platform/run_log.h"
#include "splitter/bag_writers.h"
#include "splitter/batch_count.h"
#include "splitter/buffer_search.h"
#include "splitter/make_out_name.h"
#include "splitter/message_end.h"
#include "splitter/output_open.h"
#include "splitter/split_room.h"
#include "splitter/split_state.h"
#include "unpack/unpacked_bag.h"

namespace {

// The steps of a bag's split. SplitMessage gives false when the article in
// hand is to be read again once the bag's writer is gone.
bool OpenInputBag();
bool SplitMessage();
void WriteChunk(FileHandle out);
void WriteMessage(FileHandle out);

// Length of the current output bag before this article was appended to it:
// a failed article is cut off again, so that no output bag ever holds part of
// an article.
FileOffset OutLengthBefore = 0;
// Which file the current output bag is.
FileId OutBagId;

PString OutBagName() { return OutName + ".Bag"; }

PString WriteFailMessage() {
  return PString("Can't write to output file: \"") + OutBagName() + "\"";
}

// `reason`: the errno of the call that failed, taken before the cut.
[[noreturn]] void FailArticle(FileHandle out, const PString& message, int reason) {
  // The cut is flushed like any article before the run ends. A bag that
  // can't be cut back may end inside the article: it keeps its lock, and
  // the run ends at once with the write error.
  const bool cut = FileTruncate(out, OutLengthBefore);
  if (!cut) reason = errno;
  Room().KeepCutBack(out, OutBagId, OutName, cut);
  FatalError(cut ? message : WriteFailMessage(), reason);
}

[[noreturn]] void FailWrite(FileHandle out) { FailArticle(out, WriteFailMessage(), errno); }

PString ReadFailMessage() { return PString("Can't read from input file: ") + InFileName; }

// True when the input is unpacked and the article in BagBuffer carries a
// byte count that runs past the end of the unpacked content. A `compress`
// stream cut short shows only there, so such an article is taken for a cut
// stream, never for a count to ignore.
bool CountRunsPastUnpackedEnd() {
  if (!InputUnpacked()) return false;
  std::string_view valid(reinterpret_cast<const char*>(BagBuffer), BufferLength);
  FileOffset length = CountedArticleLength(valid);
  return length >= 0 && length > Unpacked.size - Consumed;
}

// After the unpacked content has been split, or the split is left: its file
// is closed, and the split goes on over the packed bag from the end of its
// packed stream. What tells of the bag's writers describes its own bytes
// from there on, not the unpacked ones; its lease or facts stay as they
// were, so that a writer that came during the split is still seen.
void FinishUnpackedBag() {
  if (!InputUnpacked()) return;
  FileClose(Unpacked.file);
  Consumed = Unpacked.packed_end;
  Unpacked = UnpackedBag();
  DigestStart(&InWatch.digest, Consumed);
  LastArticle.head_length = 0;
  FileSeek(InHandle, kSeekFromStart, Consumed);
}

// How many bytes the split source held past its position at the last look
// at its size, less what was read since; -1 when not known. A read that
// reaches them stops there rather than reading again for the 0 that tells
// the end: whether the bag grew meanwhile is for the end-of-bag rules, which
// look afresh.
FileOffset SeenLeft = -1;

// Reads into the buffer; a read that stopped on an error rather than at the
// end of the bag ends the run.
std::uint16_t ReadBag(FileHandle out, std::uint8_t* into, std::uint16_t count) {
  bool failed = false;
  std::uint16_t got = FileRead(SplitSource(), into, count, &failed, SeenLeft);
  if (failed) {
    if (out == -1) FatalError(ReadFailMessage(), errno);
    FailArticle(out, ReadFailMessage(), errno);
  }
  if (SeenLeft >= 0) SeenLeft = got < SeenLeft ? SeenLeft - got : 0;
  return got;
}

// Opens the output bag for appending, creating it when it does not exist.
FileHandle OpenOutputBag(FileId* id) {
  // An output bag that is an input bag of this run, split and waiting for
  // its settle, is settled first (flushed and erased); then it is made anew.
  // Its lock is this run's: it is not waited for, nor opened (an open for
  // writing would break the run's own lease on it).
  FileId named;
  FileHandle out = -1;
  int reason = 0;
  if (FileNameId(OutBagName(), &named) && (named == InFileId || Room().Holds(named))) {
    if (!(named == InFileId) && Room().SettleWaitingBag(OutBagName())) {
      out = FileCreateNew(OutBagName(), id);
      reason = errno;
    }
  } else {
    out = OpenOutputFile(OutBagName(), InFileId, id);
    reason = errno;
    if (out == -1 && Room().SettleWaitingBag(OutBagName())) {
      out = FileCreateNew(OutBagName(), id);
      reason = errno;
    }
  }
  // An append writes at the end only, also to a bag just created: another run
  // may have opened it and appended before this one had its lock. A bag
  // whose end can't be found is not written at all.
  if (out != -1) {
    OutLengthBefore = FileSeek(out, kSeekFromEnd, 0);
    if (OutLengthBefore < 0) {
      reason = errno;
      FileClose(out);
      out = -1;
    }
  }
  if (out == -1) FatalError(OpenCreateMessage(), reason);
  // Where the bag stood before this run's appends is made durable first: a
  // later run cuts them back should this one end before its settle.
  if (!Room().BeforeAppend(out, *id, OutName, OutLengthBefore)) {
    // No descriptor left for the record is a failed open, as for the bag.
    const int reason = errno;
    FatalError(reason == EMFILE || reason == ENFILE ? OpenCreateMessage() : WriteFailMessage(),
               reason);
  }
  return out;
}

// Where an article that is read again started: what was noted of the bag
// before it.
struct ArticleStart {
  BagDigest digest;
  ArticleLook look;
  FileOffset consumed;
};
ArticleStart LongArticle;
// True once a chunk of the article in hand has gone out.
bool ChunksOut = false;

// The article in hand ends where the bag ends now, but that is not sure to
// be its end (a writer may be appending it): it is read again later. Its dot
// is written once.
bool ArticleAgain = false;

bool ReadArticleAgain() {
  ArticleAgain = true;
  FileSeek(SplitSource(), kSeekFromStart, Consumed);
  return false;
}

// The bag in hand is left for a later run: what its split gave is taken
// back from the output bags.
bool LeaveSplit() {
  LogSplitTakenBack();
  FinishUnpackedBag();
  Room().SplitLeft();
  return false;
}

// A split starts clean: nothing of an earlier split, broken off or not,
// carries over.
void StartSplit(const BagSplit& bag) {
  LoadSplit(bag);
  ArticleAgain = false;
  ChunksOut = false;
}

// Splits the input bag from its current position to its end and ends the row
// of dots. A packed bag is split as its unpacked content. False when the
// bag is left for a later run: a writer went on writing to it for longer
// than the run waits; what it gave is then taken back.
bool SplitToEnd() {
  Room().SplitBegins(InFileId, InFileName);
  switch (UnpackBag(InHandle, Consumed, &Unpacked)) {
    case Unpack::kPlain:
      break;
    case Unpack::kUnpacked:
      Consumed = 0;
      break;
    case Unpack::kUnreadable:
      FatalError(ReadFailMessage(), errno);
    case Unpack::kWriteFailed:
      // The disk that the output bags fill is full.
      FatalError(PString("Can't write to output file: \"") + InFileName + "\"", errno);
  }
  // An unpacked bag is the run's own file: no one else writes to it, and its
  // end is its end. The packed bag's writers are looked at once its content
  // is split.
  const bool unpacked = InputUnpacked();
  // The writers are looked at also when nothing is left to split: a bag
  // that waited may have been rewritten.
  for (;;) {
    if (!unpacked && !WatchWriters()) return LeaveSplit();
    if (FileAtEof(SplitSource(), &SeenLeft)) break;
    const bool split = SplitMessage();
    SeenLeft = -1;  // the position moves back to the article's end
    if (!split && !AwaitBagWriters()) return LeaveSplit();
  }
  FinishUnpackedBag();
  // A writer of the packed bag that came during its split is waited for now,
  // within the writer bound, as the writer of any bag.
  if (unpacked && !WatchWriters()) return LeaveSplit();
  WriteLine();
  Room().SplitEnds();
  LogSplitKept();
  return true;
}

}  // namespace

void ShowProcessing(const PString& name) {
  LogBagInHand(name);
  WriteText(PString("Processing: ") + name);
  WriteLine();
}

FileHandle OpenBag(const PString& name, FileId* id, OpenFailure* failure) {
  return FileOpen(name, kOpenReadDenyAll, id, failure);
}

BagSplit ProcessBag() {
  if (!OpenInputBag()) return TakeSplit(true);
  return TakeSplit(!SplitToEnd());
}

void ResumeBag(BagSplit* bag) {
  // What was split before is known by its digest only: the first look at it
  // re-reads it.
  StartSplit(*bag);
  ShowProcessing(InFileName);
  FileSeek(InHandle, kSeekFromStart, Consumed);
  *bag = TakeSplit(!SplitToEnd());
}

namespace {

bool OpenInputBag() {
  ShowProcessing(InFileName);
  if (InFileName.empty()) FatalError("Invalid Parameters!");
  OpenFailure failure;
  BagSplit bag;
  bag.name = InFileName;
  bag.handle = OpenBag(bag.name, &bag.id, &failure);
  StartSplit(bag);
  // Another run is splitting the bag (or a writer that locks is adding to
  // it): it is that run's to split, and this one goes on with the next.
  if (InHandle == -1 && failure == OpenFailure::kHeld) {
    LogBagHeld(InFileName);
    WriteText("Held by another run or writer: left to it");
    WriteLine();
    return false;
  }
  // Gone since the listing (another run split it): skipped, as the search
  // skips an entry gone by its turn. Any other failure ends the run.
  if (InHandle == -1 && failure == OpenFailure::kGone) {
    WriteText("Gone since the listing: skipped");
    WriteLine();
    return false;
  }
  if (InHandle == -1) FatalError(PString("Can't Find/Open ") + InFileName, errno);
  if (WatchBag(InHandle, 0, &InWatch)) return true;
  FileClose(InHandle);
  InHandle = -1;
  return false;
}

bool SplitMessage() {
  if (!ArticleAgain) WriteText('.');
  ArticleAgain = false;
  BufferLength = ReadBag(-1, BagBuffer, kBagBufferSize);
  TakeArticleCount();
  if (CountRunsPastUnpackedEnd()) FatalError(ReadFailMessage());
  // Where the article ends comes first: one that runs to the bag's end may
  // still be on its way in, its header not even there yet.
  if (!FindMessageEnd()) FatalError(ReadFailMessage(), errno);
  if (EndsAtBagEnd && !InputUnpacked() && !BagEndIsSure()) return ReadArticleAgain();

  std::uint16_t header = FindInBuffer("Newsgroups: ", 1);
  if (header == 0) FatalError("Can't Find \"Newsgroups: \" for this message!");
  const auto ScanPos = static_cast<std::uint16_t>(header + 11);  // the blank that ends it

  // The value runs on past the line end; leading blanks, control bytes and
  // colons go, so an empty header line takes its name from the next line.
  PString value = CopyWindow(ScanPos);
  std::size_t skip = 0;
  while (skip < value.size() &&
         (static_cast<unsigned char>(value.data[skip]) <= 0x20 || value.data[skip] == ':')) {
    ++skip;
  }
  value.DropFront(skip);
  if (value.empty()) FatalError("Empty \"Newsgroups: \" line!");

  if (!MakeOutName(value)) FatalError(OpenCreateMessage());
  FileHandle out = OpenOutputBag(&OutBagId);
  const FileOffset first = Consumed;
  if (MessageLength == 0) {
    LongArticle.consumed = Consumed;
    LongArticle.digest = InWatch.digest;
    LongArticle.look = LastArticle;
    while (MessageLength == 0) WriteChunk(out);
    if (EndsAtBagEnd && !InputUnpacked() && !BagEndIsSure()) {
      // Its first chunks went out already: they are taken back.
      if (!FileTruncate(out, OutLengthBefore)) FailWrite(out);
      FileClose(out);
      Consumed = LongArticle.consumed;
      InWatch.digest = LongArticle.digest;
      LastArticle = LongArticle.look;
      ChunksOut = false;
      return ReadArticleAgain();
    }
  }
  WriteMessage(out);
  LogArticleSplit(Consumed - first);
  const FileOffset after = OutLengthBefore + (Consumed - first);
  // The first article to a bag since the last flush leaves it open for that
  // flush; the others close it.
  if (!Room().KeepOutput(out, OutBagId, OutName, OutLengthBefore, after)) FileClose(out);
  FileSeek(SplitSource(), kSeekFromStart, Consumed);
  return true;
}

void WriteMessage(FileHandle out) {
  if (FileWrite(out, BagBuffer, MessageLength) != MessageLength) FailWrite(out);
  NoteSplit(BagBuffer, MessageLength, !ChunksOut);
  ChunksOut = false;
  Consumed += MessageLength;
}

void WriteChunk(FileHandle out) {
  // A long article shows one dot for all its chunks.
  ConsoleRefresh();
  if (FileWrite(out, BagBuffer, kChunkSize) != kChunkSize) FailWrite(out);
  NoteSplit(BagBuffer, kChunkSize, !ChunksOut);
  ChunksOut = true;
  Consumed += kChunkSize;
  std::memmove(BagBuffer, BagBuffer + kChunkSize, kCarrySize);
  std::uint16_t got = ReadBag(out, BagBuffer + kCarrySize, kChunkSize);
  BufferLength = static_cast<std::uint16_t>(got + kCarrySize);
  if (!FindMessageEnd()) FailArticle(out, ReadFailMessage(), errno);
}

}  // namespace
