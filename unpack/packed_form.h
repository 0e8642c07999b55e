// How a bag holds its articles: as they stand, or packed by `compress`,
// `gzip`, `bzip2` or `xz`. A packed bag is either the bare compressed stream
// (its first bytes are the format's magic number) or a batch line,
// "#! cunbatch", "#! gunbatch" or "#! bunbatch" and a line feed, in front of
// the stream. Whatever the batch line says, the stream is read in the format
// that its own magic number shows, as a news server's unbatcher does: the
// lines are met in front of other formats than their own, and gzip, bzip2
// and xz check their data with checksums of their own.
#pragma once

#include <cstddef>
#include <string_view>

enum class PackedFormat {
  kNone,      // articles as they stand
  kCompress,  // LZW, magic 1F 9D
  kGzip,      // deflate, magic 1F 8B
  kBzip2,     // magic "BZh" and the block size, '1' to '9'
  kXz,        // magic FD "7zXZ" 00
  kUnknown,   // a batch line followed by no stream of a known format
};

struct PackedForm {
  PackedFormat format = PackedFormat::kNone;
  std::size_t header = 0;  // bytes of the batch line in front of the stream
};

// The most bytes from the bag's start that PackedFormOf looks at.
constexpr std::size_t kPackedFormBytes = 18;

// The form of a bag whose first bytes are `start` (all of them when the bag
// is shorter than kPackedFormBytes).
PackedForm PackedFormOf(std::string_view start);
