#include "platform/parse_number.h"

#include <charconv>
#include <limits>

ParsedNumber ParseNumber(const PString& text) {
  const char* begin = text.data;
  const char* end = text.data + text.len;
  const char* p = begin;
  auto fail = [&](const char* at) {
    return ParsedNumber{0, static_cast<std::uint16_t>(at - begin + 1)};
  };

  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  bool hex = p != end && *p == '$';
  if (hex) ++p;

  std::uint32_t magnitude = 0;
  auto [stop, ec] = std::from_chars(p, end, magnitude, hex ? 16 : 10);
  if (stop == p) return fail(p);  // no digit where one was needed
  if (ec == std::errc::result_out_of_range) return fail(p);
  if (stop != end) return fail(stop);
  // from_chars accepts a leading '-' only for signed types, so none got in.
  if (!hex && magnitude > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail(p);
  }
  // Hexadecimal numbers use all 32 bits and read as two's complement.
  std::uint32_t bits = negative ? 0u - magnitude : magnitude;
  return ParsedNumber{static_cast<std::int32_t>(bits), 0};
}
