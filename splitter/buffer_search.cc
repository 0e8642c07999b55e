#include "splitter/buffer_search.h"

#include "splitter/split_state.h"

PString CopyWindow(std::uint16_t pos) {
  std::size_t available = static_cast<std::size_t>(BufferLength) + 1 - pos;
  std::size_t n = available < PString::kMax ? available : PString::kMax;
  return PString(std::string_view(reinterpret_cast<const char*>(BagBuffer) + pos - 1, n));
}

// One pass over the valid bytes from `start`: an occurrence that would run
// past BufferLength is not among them.
std::uint16_t FindInBuffer(std::string_view pattern, std::uint16_t start) {
  if (start > BufferLength) return 0;
  std::string_view valid(reinterpret_cast<const char*>(BagBuffer), BufferLength);
  std::size_t at = valid.find(pattern, start - 1u);
  return at == std::string_view::npos ? 0 : static_cast<std::uint16_t>(at + 1);
}
