/*
 * Tries the magic numbers on the bag's very first bytes, then on what follows an exact batch line;
 * the line itself only sets the header length and never picks the format.
 */
#include "unpack/packed_form.h"

namespace {

constexpr std::string_view kBatchLines[] = {"#! cunbatch\n", "#! gunbatch\n", "#! bunbatch\n"};
constexpr std::size_t kBatchLineSize = 12;
constexpr std::string_view kCompressMagic = "\x1f\x9d";
constexpr std::string_view kGzipMagic = "\x1f\x8b";
constexpr std::string_view kBzip2Magic = "BZh";
// The explicit length keeps the final zero byte, which a view made from the bare literal would
// drop; the split literal keeps the 7 out of the hex escape.
constexpr std::string_view kXzMagic = {
    "\xfd"
    "7zXZ\0",
    6};

PackedFormat FormatByMagic(std::string_view bytes) {
  if (bytes.substr(0, 2) == kCompressMagic) return PackedFormat::kCompress;
  if (bytes.substr(0, 2) == kGzipMagic) return PackedFormat::kGzip;
  if (bytes.substr(0, 3) == kBzip2Magic && bytes.size() >= 4 && bytes[3] >= '1' &&
      bytes[3] <= '9') {
    return PackedFormat::kBzip2;
  }
  if (bytes.substr(0, kXzMagic.size()) == kXzMagic) return PackedFormat::kXz;
  return PackedFormat::kNone;
}

}  // namespace

PackedForm PackedFormOf(std::string_view start) {
  PackedFormat bare = FormatByMagic(start);
  if (bare != PackedFormat::kNone) return {bare, 0};
  std::string_view line = start.substr(0, kBatchLineSize);
  // Only these lines, exactly: "#! c7unbatch", a line that ends in a
  // carriage return and any other "#! ...unbatch" start a bag of articles
  // as it stands.
  bool batch = false;
  for (std::string_view known : kBatchLines) batch = batch || line == known;
  if (!batch) return {};
  PackedFormat packed = FormatByMagic(start.substr(line.size()));
  // A batch line with no known magic behind it still differs from plain articles: "#!
  // gunbatch\n\x1f" gives kUnknown with header 12.
  return {packed == PackedFormat::kNone ? PackedFormat::kUnknown : packed, line.size()};
}
