#include "splitter/batch_count.h"

#include <limits>

#include "splitter/split_state.h"

namespace {

constexpr std::string_view kMarker = "#! rnews";
constexpr std::size_t kMaxDigits = 18;  // any such count fits a FileOffset

std::string_view ValidBytes() { return {reinterpret_cast<const char*>(BagBuffer), BufferLength}; }

// Whether the bag holds a marker at CountedEnd or ends there. Reads from the
// bag only when the buffer does not hold the bytes that decide; sets `failed`
// when that read failed.
bool BagConfirmsCount(bool& failed) {
  const FileOffset before = CountedEnd - Consumed;  // bytes in front of it from position 1
  const auto at = static_cast<std::size_t>(before);
  if (BufferLength < kBagBufferSize) {
    // The buffer holds the rest of the bag.
    return before == BufferLength ||
           (before < BufferLength && ValidBytes().substr(at, kMarker.size()) == kMarker);
  }
  if (at + kMarker.size() <= BufferLength) {
    return ValidBytes().substr(at, kMarker.size()) == kMarker;
  }
  // The buffer ends before the bytes that decide: one positioned read from
  // the byte before the end, so that a single byte back shows the end of the
  // bag. The input's position stays where the refills need it.
  char probe[1 + kMarker.size()];
  std::int32_t got = FileReadAt(SplitSource(), CountedEnd - 1, probe, sizeof probe);
  if (got < 0) {
    failed = true;
    return false;
  }
  return got == 1 ||
         (got == sizeof probe && std::string_view(probe + 1, kMarker.size()) == kMarker);
}

}  // namespace

FileOffset CountedArticleLength(std::string_view text) {
  if (text.substr(0, kMarker.size()) != kMarker) return -1;
  std::size_t at = kMarker.size();
  if (at >= text.size() || text[at] != ' ') return -1;
  const std::size_t first = ++at;
  FileOffset count = 0;
  while (at < text.size() && at - first < kMaxDigits && text[at] >= '0' && text[at] <= '9') {
    count = count * 10 + (text[at] - '0');
    ++at;
  }
  // A line feed right after the digits: a carriage return, a blank, a sign or
  // a 19th digit make it a line of some other form, whose count is not read.
  if (at == first || at >= text.size() || text[at] != '\n') return -1;
  return static_cast<FileOffset>(at + 1) + count;
}

void TakeArticleCount() {
  FileOffset length = CountedArticleLength(ValidBytes());
  // An end beyond any offset runs past the end of the bag anyway.
  bool fits = length >= 0 && length <= std::numeric_limits<FileOffset>::max() - Consumed;
  CountedEnd = fits ? Consumed + length : -1;
  CountConfirmed = false;
  CountPastEnd = false;
}

bool CheckCount(std::uint16_t marker) {
  if (marker == 0 || CountedEnd < 0 || CountConfirmed || Consumed + marker - 1 >= CountedEnd) {
    return true;  // no count, checked already, or the marker search agrees
  }
  bool failed = false;
  CountConfirmed = BagConfirmsCount(failed);
  if (!CountConfirmed) CountedEnd = -1;
  return !failed;
}

std::optional<std::uint16_t> CountedMessageLength() {
  if (!CountConfirmed) return std::nullopt;
  const FileOffset before = CountedEnd - Consumed;
  if (before >= 1 && before <= BufferLength && before < kBagBufferSize) {
    return static_cast<std::uint16_t>(before);
  }
  if (before >= kBagBufferSize && BufferLength >= kBagBufferSize) return 0;
  // The bag no longer reaches the end that confirmed the count (it was cut
  // while being split): the marker search decides, as for any bag.
  return std::nullopt;
}
