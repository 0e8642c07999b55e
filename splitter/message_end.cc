#include "splitter/message_end.h"

#include <cstdint>
#include <optional>

#include "splitter/batch_count.h"
#include "splitter/buffer_search.h"
#include "splitter/split_state.h"

bool FindMessageEnd() {
  // Starting at 2 passes over the marker that opens the current article.
  std::uint16_t marker = FindInBuffer("#! rnews", 2);
  // A marker always meets this check before any byte behind it is written:
  // a chunk goes out only while the buffer holds no marker, or once the
  // count is confirmed.
  if (!CheckCount(marker)) return false;
  EndsAtBagEnd = false;
  CountPastEnd = false;
  if (std::optional<std::uint16_t> counted = CountedMessageLength()) {
    MessageLength = *counted;
  } else if (marker != 0) {
    MessageLength = static_cast<std::uint16_t>(marker - 1);
  } else if (BufferLength >= kBagBufferSize) {
    MessageLength = 0;  // the article continues beyond the buffer
  } else {
    MessageLength = BufferLength;  // the article runs to the end of the bag
    EndsAtBagEnd = true;
    // A marker line alone at the end counts here too: its article is not
    // there yet.
    CountPastEnd = CountedEnd > Consumed + MessageLength;
  }
  return true;
}
