#include "unpack/unpacked_bag.h"

#include <cerrno>
#include <string_view>

#include "console/console.h"
#include "filehandle/scratch_file.h"
#include "splitter/batch_count.h"
#include "splitter/split_state.h"
#include "unpack/packed_form.h"
#include "unpack/packed_stream.h"
#include "unpack/spool_reserve.h"

namespace {

// How much is unpacked between two looks at the free space, and at a break.
constexpr FileOffset kLookEvery = FileOffset{1} << 20;

FileHandle PackedHandle = -1;  // the packed bag while its content is split
FileOffset PackedEnd = 0;      // where its packed stream ends
FileOffset UnpackedSize = -1;  // the unpacked content's size; -1 while none is split

FileHandle Target = -1;  // the unnamed file being filled
FileOffset TargetSize = 0;
FileOffset NextLook = 0;

// The bag's form from Consumed on; the position stays at Consumed. False
// when the bag can't be read.
bool FormAtConsumed(PackedForm* form) {
  char start[kPackedFormBytes];
  bool failed = false;
  std::uint16_t got = FileRead(InHandle, start, sizeof start, &failed);
  if (failed || FileSeek(InHandle, kSeekFromStart, Consumed) != Consumed) return false;
  *form = PackedFormOf(std::string_view(start, got));
  return true;
}

bool KeepUnpacked(const std::uint8_t* data, std::size_t length) {
  if (TargetSize + static_cast<FileOffset>(length) > NextLook) {
    // An empty console write acts on a break or stop that came meanwhile.
    WriteText(PString());
    if (!RoomInSpool(Target, kLookEvery)) return false;
    NextLook = TargetSize + kLookEvery;
  }
  while (length > 0) {
    auto piece = static_cast<std::uint16_t>(length < kUnpackBlock ? length : kUnpackBlock);
    if (FileWrite(Target, data, piece) != piece) return false;
    data += piece;
    length -= piece;
    TargetSize += piece;
  }
  return true;
}

// Unpacks the stream of `form` from the input bag's Consumed on into Target;
// gives where the stream ends, or -1.
FileOffset FillTarget(const PackedForm& form) {
  TargetSize = 0;
  NextLook = 0;
  const FileOffset start = Consumed + static_cast<FileOffset>(form.header);
  if (FileSeek(InHandle, kSeekFromStart, start) != start) return -1;
  FileOffset read = -1;
  switch (form.format) {
    case PackedFormat::kGzip:
      read = Gunzip(InHandle, KeepUnpacked);
      break;
    case PackedFormat::kBzip2:
      read = Bunzip2(InHandle, KeepUnpacked);
      break;
    case PackedFormat::kXz:
      read = Unxz(InHandle, KeepUnpacked);
      break;
    default:
      read = Uncompress(InHandle, KeepUnpacked);
  }
  if (read < 0) return -1;
  // A stream of no byte holds no article: nothing to split, and nothing
  // that could be erased as split.
  if (TargetSize == 0) {
    errno = ENODATA;
    return -1;
  }
  if (FileSeek(Target, kSeekFromStart, 0) != 0) return -1;
  return start + read;
}

}  // namespace

bool UnpackInputBag() {
  PackedForm form;
  if (!FormAtConsumed(&form)) return false;
  if (form.format == PackedFormat::kNone) return true;
  if (form.format == PackedFormat::kUnknown) {
    errno = EBADMSG;
    return false;
  }
  // In the current directory: the file system that the output bags fill.
  Target = FileCreateUnnamed(".");
  if (Target == -1) return false;
  FileOffset end = FillTarget(form);
  if (end < 0) {
    const int reason = errno;
    FileClose(Target);
    errno = reason;
    Target = -1;
    return false;
  }
  PackedHandle = InHandle;
  PackedEnd = end;
  UnpackedSize = TargetSize;
  InHandle = Target;
  Target = -1;
  Consumed = 0;
  return true;
}

void FinishUnpackedBag() {
  if (UnpackedSize < 0) return;
  FileClose(InHandle);
  InHandle = PackedHandle;
  Consumed = PackedEnd;
  PackedHandle = -1;
  UnpackedSize = -1;
}

bool InputUnpacked() { return UnpackedSize >= 0; }

bool CountRunsPastUnpackedEnd() {
  if (UnpackedSize < 0) return false;
  std::string_view valid(reinterpret_cast<const char*>(BagBuffer), BufferLength);
  FileOffset length = CountedArticleLength(valid);
  return length >= 0 && length > UnpackedSize - Consumed;
}
