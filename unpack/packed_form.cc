#include "unpack/packed_form.h"

namespace {

constexpr std::string_view kCunbatch = "#! cunbatch\n";
constexpr std::string_view kGunbatch = "#! gunbatch\n";
constexpr std::string_view kCompressMagic = "\x1f\x9d";
constexpr std::string_view kGzipMagic = "\x1f\x8b";

PackedFormat FormatByMagic(std::string_view bytes) {
  if (bytes.substr(0, 2) == kCompressMagic) return PackedFormat::kCompress;
  if (bytes.substr(0, 2) == kGzipMagic) return PackedFormat::kGzip;
  return PackedFormat::kNone;
}

}  // namespace

PackedForm PackedFormOf(std::string_view start) {
  PackedFormat bare = FormatByMagic(start);
  if (bare != PackedFormat::kNone) return {bare, 0};
  std::string_view line = start.substr(0, kCunbatch.size());
  // Only these two lines, exactly: "#! c7unbatch", a line that ends in a
  // carriage return and any other "#! ...unbatch" start a bag of articles
  // as it stands.
  if (line != kCunbatch && line != kGunbatch) return {};
  PackedFormat packed = FormatByMagic(start.substr(line.size()));
  return {packed == PackedFormat::kNone ? PackedFormat::kUnknown : packed, line.size()};
}
