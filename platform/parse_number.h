// Reads a signed 32-bit number the way the command line's <n> is read: an
// optional sign, then decimal digits or "$" and hexadecimal digits.
#pragma once

#include <cstdint>

#include "common/pstring.h"

struct ParsedNumber {
  std::int32_t value = 0;
  // 0 for a number; otherwise the 1-based position of the first character
  // that is not part of a valid number (1 for an empty text).
  std::uint16_t code = 0;
};

ParsedNumber ParseNumber(const PString& text);
