// Searches among the valid bytes of BagBuffer.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/pstring.h"

// At most 255 valid bytes of BagBuffer from position `pos` (1-based), never
// reading past BufferLength. `pos` may be at most BufferLength + 1.
PString CopyWindow(std::uint16_t pos);

// The position of the first occurrence of `pattern` that begins at or after
// `start` and lies wholly within positions 1 to BufferLength; 0 when there is
// none.
std::uint16_t FindInBuffer(std::string_view pattern, std::uint16_t start);
