// `compress`, `bzip2` and `xz` streams through libarchive's raw format with
// the one filter of the stream's format alone. A filter is taken only when
// libarchive reads it with its own code (ARCHIVE_OK; ARCHIVE_WARN means that
// it would run an outside program), and no other filter is enabled, so no
// input can make libarchive run one.
#include <cerrno>

#include "unpack/archive_library.h"
#include "unpack/packed_stream.h"

namespace {

struct Source {
  FileHandle in;
  FileOffset read;
  int read_error;  // errno of a read that failed, 0 while none did
  std::uint8_t block[kUnpackBlock];
};

Source Input;
std::uint8_t Unpacked[kUnpackBlock];
const ArchiveLibrary* Lib = nullptr;

la_ssize_t ReadPacked(struct archive* a, void* client, const void** buffer) {
  auto* source = static_cast<Source*>(client);
  bool failed = false;
  std::uint16_t got = FileRead(source->in, source->block, kUnpackBlock, &failed);
  if (failed) {
    source->read_error = errno != 0 ? errno : EIO;
    Lib->set_error(a, EIO, "read error");
    return -1;
  }
  source->read += got;
  *buffer = source->block;
  return got;
}

using SupportFilter = int (*)(struct archive*);

// Opens the stream on Input; false when it is no stream that the filter
// takes (with only the raw format, anything else would pass as it stands).
bool OpenStream(struct archive* a, SupportFilter support, int filter) {
  struct archive_entry* entry = nullptr;
  return support(a) == ARCHIVE_OK && Lib->read_support_format_raw(a) == ARCHIVE_OK &&
         Lib->read_open(a, &Input, nullptr, ReadPacked, nullptr) == ARCHIVE_OK &&
         Lib->read_next_header(a, &entry) == ARCHIVE_OK && Lib->filter_code(a, 0) == filter;
}

// After the content's end: true when the filter took every byte of the bag
// from the stream's start to the bag's end.
bool AtStreamEnd(struct archive* a, FileHandle in) {
  if (Lib->filter_bytes(a, -1) != Input.read) return false;
  std::uint8_t more = 0;
  bool failed = false;
  return FileRead(in, &more, 1, &failed) == 0 && !failed;
}

// The filter of `format` is chosen once the library is loaded.
enum class Filter { kCompress, kBzip2, kXz };

FileOffset Unpack(FileHandle in, UnpackSink sink, Filter which) {
  Lib = LoadArchiveLibrary();
  if (Lib == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  SupportFilter support = Lib->read_support_filter_compress;
  int code = ARCHIVE_FILTER_COMPRESS;
  if (which == Filter::kBzip2) {
    support = Lib->read_support_filter_bzip2;
    code = ARCHIVE_FILTER_BZIP2;
  } else if (which == Filter::kXz) {
    support = Lib->read_support_filter_xz;
    code = ARCHIVE_FILTER_XZ;
  }
  struct archive* a = Lib->read_new();
  if (a == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  Input.in = in;
  Input.read = 0;
  Input.read_error = 0;
  bool ok = OpenStream(a, support, code);
  bool refused = false;  // the sink could not keep a piece: errno is its own
  while (ok) {
    la_ssize_t got = Lib->read_data(a, Unpacked, kUnpackBlock);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = sink(Unpacked, static_cast<std::size_t>(got));
    refused = !ok;
  }
  // bzip2 and xz know where their last stream ends, and libarchive passes
  // over what follows it: that must be nothing, as for gzip (it may be
  // articles that a writer appended, which an erase would lose).
  if (ok && which != Filter::kCompress) ok = AtStreamEnd(a, in);
  const int reason = errno;
  Lib->read_free(a);
  if (ok) return Input.read;
  errno = refused ? reason : Input.read_error != 0 ? Input.read_error : EBADMSG;
  return -1;
}

}  // namespace

FileOffset Uncompress(FileHandle in, UnpackSink sink) {
  return Unpack(in, sink, Filter::kCompress);
}
FileOffset Bunzip2(FileHandle in, UnpackSink sink) { return Unpack(in, sink, Filter::kBzip2); }
FileOffset Unxz(FileHandle in, UnpackSink sink) { return Unpack(in, sink, Filter::kXz); }
