#include "unpack/unpacked_bag.h"

#include <cerrno>
#include <string_view>

#include "console/console.h"
#include "filehandle/scratch_file.h"
#include "unpack/packed_form.h"
#include "unpack/packed_stream.h"
#include "unpack/spool_reserve.h"

namespace {

// How much is unpacked between two looks at the free space, and at a break.
constexpr FileOffset kLookEvery = FileOffset{1} << 20;

FileHandle Target = -1;  // the unnamed file being filled
FileOffset TargetSize = 0;
FileOffset NextLook = 0;
bool WriteFailed = false;

// The bag's form from `at` on; the position stays at `at`. False when the
// bag can't be read.
bool FormAt(FileHandle bag, FileOffset at, PackedForm* form) {
  char start[kPackedFormBytes];
  bool failed = false;
  std::uint16_t got = FileRead(bag, start, sizeof start, &failed);
  if (failed || FileSeek(bag, kSeekFromStart, at) != at) return false;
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
    if (FileWrite(Target, data, piece) != piece) {
      WriteFailed = true;
      return false;
    }
    data += piece;
    length -= piece;
    TargetSize += piece;
  }
  return true;
}

// Unpacks the stream of `form` from the bag's offset `at` on into Target;
// gives where the stream ends, or -1.
FileOffset FillTarget(FileHandle bag, FileOffset at, const PackedForm& form) {
  TargetSize = 0;
  NextLook = 0;
  WriteFailed = false;
  const FileOffset start = at + static_cast<FileOffset>(form.header);
  if (FileSeek(bag, kSeekFromStart, start) != start) return -1;
  FileOffset read = -1;
  switch (form.format) {
    case PackedFormat::kGzip:
      read = Gunzip(bag, KeepUnpacked);
      break;
    case PackedFormat::kBzip2:
      read = Bunzip2(bag, KeepUnpacked);
      break;
    case PackedFormat::kXz:
      read = Unxz(bag, KeepUnpacked);
      break;
    default:
      read = Uncompress(bag, KeepUnpacked);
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

Unpack UnpackBag(FileHandle bag, FileOffset at, UnpackedBag* into) {
  PackedForm form;
  if (!FormAt(bag, at, &form)) return Unpack::kUnreadable;
  if (form.format == PackedFormat::kNone) return Unpack::kPlain;
  if (form.format == PackedFormat::kUnknown) {
    errno = EBADMSG;
    return Unpack::kUnreadable;
  }
  // In the current directory: the file system that the output bags fill.
  Target = FileCreateUnnamed(".");
  if (Target == -1) return Unpack::kUnreadable;
  FileOffset end = FillTarget(bag, at, form);
  if (end < 0) {
    const int reason = errno;
    FileClose(Target);
    errno = reason;
    Target = -1;
    return WriteFailed ? Unpack::kWriteFailed : Unpack::kUnreadable;
  }
  into->file = Target;
  into->size = TargetSize;
  into->packed_end = end;
  Target = -1;
  return Unpack::kUnpacked;
}
