// gzip through zlib, which checks each member's CRC-32 and length.
#include <zlib.h>

#include <cerrno>

#include "unpack/packed_stream.h"

namespace {

// zlib's window bits for a gzip stream only (no raw deflate, no zlib header).
constexpr int kGzipOnly = 15 + 16;

std::uint8_t Packed[kUnpackBlock];
std::uint8_t Unpacked[kUnpackBlock];

}  // namespace

FileOffset Gunzip(FileHandle in, UnpackSink sink) {
  z_stream z = {};
  if (inflateInit2(&z, kGzipOnly) != Z_OK) return -1;
  FileOffset read = 0;
  bool inside = false;  // a member has begun and not ended yet
  bool ok = true;
  for (;;) {
    if (z.avail_in == 0) {
      bool failed = false;
      std::uint16_t got = FileRead(in, Packed, kUnpackBlock, &failed);
      if (failed || got == 0) {
        // The end of the bag is the end of the stream only between members
        // (there is one: the bag holds at least the first magic number).
        ok = !failed && !inside;
        if (!failed && inside) errno = EBADMSG;
        break;
      }
      read += got;
      z.next_in = Packed;
      z.avail_in = got;
    }
    // Any byte after a member's end must begin the next member.
    inside = true;
    z.next_out = Unpacked;
    z.avail_out = kUnpackBlock;
    int result = inflate(&z, Z_NO_FLUSH);
    std::size_t produced = kUnpackBlock - z.avail_out;
    if (produced > 0 && !sink(Unpacked, produced)) {
      ok = false;
      break;
    }
    if (result == Z_STREAM_END) {
      inside = false;
      if (inflateReset(&z) != Z_OK) {
        ok = false;
        errno = ENOMEM;
        break;
      }
    } else if (result != Z_OK && !(result == Z_BUF_ERROR && z.avail_in == 0)) {
      ok = false;  // damaged data, or no progress with input in hand
      errno = EBADMSG;
      break;
    }
  }
  const int reason = errno;
  inflateEnd(&z);
  errno = reason;
  return ok ? read : -1;
}
