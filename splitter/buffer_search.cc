#include "splitter/buffer_search.h"

#include <optional>

#include "splitter/batch_count.h"
#include "splitter/split_state.h"

PString CopyWindow(std::uint16_t pos) {
  std::size_t available = static_cast<std::size_t>(BufferLength) + 1 - pos;
  std::size_t n = available < PString::kMax ? available : PString::kMax;
  return PString(std::string_view(reinterpret_cast<const char*>(BagBuffer) + pos - 1, n));
}

// The search scans the buffer in overlapping windows of 255 bytes, 200 apart.
// The overlap is longer than any pattern, so every occurrence lies whole in
// some window and windows are searched in order: the first hit is exactly the
// first occurrence at or after `start`, which one pass over the valid bytes
// finds directly.
std::uint16_t FindInBuffer(std::string_view pattern, std::uint16_t start) {
  if (start > BufferLength) return 0;
  std::string_view valid(reinterpret_cast<const char*>(BagBuffer), BufferLength);
  std::size_t at = valid.find(pattern, start - 1u);
  return at == std::string_view::npos ? 0 : static_cast<std::uint16_t>(at + 1);
}

bool FindMessageEnd() {
  // Starting at 2 passes over the marker that opens the current article.
  std::uint16_t marker = FindInBuffer("#! rnews", 2);
  // A marker always meets this check before any byte behind it is written:
  // a chunk goes out only while the buffer holds no marker, or once the
  // count is confirmed.
  if (!CheckCount(marker)) return false;
  EndsAtBagEnd = false;
  if (std::optional<std::uint16_t> counted = CountedMessageLength()) {
    MessageLength = *counted;
  } else if (marker != 0) {
    MessageLength = static_cast<std::uint16_t>(marker - 1);
  } else if (BufferLength >= kBagBufferSize) {
    MessageLength = 0;  // the article continues beyond the buffer
  } else {
    MessageLength = BufferLength;  // the article runs to the end of the bag
    EndsAtBagEnd = true;
  }
  return true;
}
