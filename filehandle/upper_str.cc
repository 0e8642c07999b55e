/*
 * Upper-cases ASCII letters in a copy, whatever the locale: 'a' (0x61) becomes 'A' (0x41).
 */
#include "filehandle/upper_str.h"

PString UpperStr(const PString& text) {
  PString result = text;
  for (std::size_t i = 0; i < result.len; ++i) {
    char c = result.data[i];
    if (c >= 'a' && c <= 'z') result.data[i] = static_cast<char>(c - 0x20);
  }
  return result;
}
