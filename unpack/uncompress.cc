// `compress` streams through libarchive's raw format with its compress filter
// alone: no other filter is enabled, so no input can make libarchive run an
// external program.
#include <cerrno>

#include "unpack/archive_library.h"
#include "unpack/packed_stream.h"

namespace {

struct Source {
  FileHandle in;
  FileOffset read;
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
    Lib->set_error(a, EIO, "read error");
    return -1;
  }
  source->read += got;
  *buffer = source->block;
  return got;
}

// Opens the stream on Input; false when it is no compress stream the filter
// takes (with only the raw format, anything else would pass as it stands).
bool OpenStream(struct archive* a) {
  struct archive_entry* entry = nullptr;
  return Lib->read_support_filter_compress(a) == ARCHIVE_OK &&
         Lib->read_support_format_raw(a) == ARCHIVE_OK &&
         Lib->read_open(a, &Input, nullptr, ReadPacked, nullptr) == ARCHIVE_OK &&
         Lib->read_next_header(a, &entry) == ARCHIVE_OK &&
         Lib->filter_code(a, 0) == ARCHIVE_FILTER_COMPRESS;
}

}  // namespace

FileOffset Uncompress(FileHandle in, UnpackSink sink) {
  Lib = LoadArchiveLibrary();
  if (Lib == nullptr) return -1;
  struct archive* a = Lib->read_new();
  if (a == nullptr) return -1;
  Input.in = in;
  Input.read = 0;
  bool ok = OpenStream(a);
  while (ok) {
    la_ssize_t got = Lib->read_data(a, Unpacked, kUnpackBlock);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = sink(Unpacked, static_cast<std::size_t>(got));
  }
  Lib->read_free(a);
  return ok ? Input.read : -1;
}
