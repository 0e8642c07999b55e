// The byte count on an article's marker line ("#! rnews 1234"). When the bag
// confirms it, with the next marker or the end of the bag exactly that many
// bytes after the line, the count ends the article, and a marker that the
// article's text quotes inside those bytes starts nothing. Any other count
// is ignored, and the article ends at the next marker.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "filehandle/file_handle.h"

// The length of an article by the count on the marker line at the front of
// `text`: that line ("#! rnews", one blank, 1 to 18 decimal digits and a line
// feed, nothing else) plus the count. -1 when `text` begins with no such line.
FileOffset CountedArticleLength(std::string_view text);

// Takes the count of the article whose first read BagBuffer holds, at offset
// Consumed; the count of the article before is forgotten.
void TakeArticleCount();

// Called with the position of the first marker after position 1 (0 for none):
// when that marker lies inside the bytes that an unchecked count takes in,
// checks once whether the bag confirms the count. False when the input could
// not be read for that.
bool CheckCount(std::uint16_t marker);

// After CheckCount, for a confirmed count: the MessageLength that it gives
// (the bytes up to the counted end, or 0 while the end lies beyond the full
// buffer). Nothing when the marker search decides.
std::optional<std::uint16_t> CountedMessageLength();
