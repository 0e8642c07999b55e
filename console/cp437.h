// Code page 437, the character set of the PC text screen, in Unicode.
#pragma once

#include <cstddef>

// The Unicode character that the screen shows for a cell's byte.
char32_t Cp437ToUnicode(unsigned char code);

// Writes `cp` (below U+10000) as UTF-8 into `out` (room for 3 bytes);
// gives the number of bytes.
std::size_t EncodeUtf8(char32_t cp, char* out);
