/*
 * Turns names and patterns into 11 bytes, 8 for the base and 3 for the extension, so that matching
 * is a comparison position by position. Both expanders split at the first dot and fill the two
 * fields separately; the dot itself is not stored.
 */
#include "platform/dos_name.h"

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Fills `field` of `width` bytes from `part`, blank-padded.
bool FillField(std::string_view part, char* field, std::size_t width, bool wildcards) {
  std::size_t i = 0;
  for (char c : part) {
    // Tested before the width check, so a '*' after a full field is still accepted: "NEWSLETT*"
    // fills all 8 bytes and succeeds, while "NEWSLETTE" fails.
    if (wildcards && c == '*') {
      while (i < width) field[i++] = '?';
      return true;
    }
    if (i == width) return false;
    field[i++] = c;
  }
  while (i < width) field[i++] = ' ';
  return true;
}

}  // namespace

std::optional<DosName11> ExpandEntryName(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
  if (ext.find('.') != std::string_view::npos) return std::nullopt;
  DosName11 out;
  // The sizes were checked above, so neither fill can fail and the results are dropped.
  FillField(base, out.data(), 8, false);
  FillField(ext, out.data() + 8, 3, false);
  return out;
}

std::optional<DosName11> ExpandPattern(std::string_view pattern) {
  std::size_t dot = pattern.find('.');
  std::string_view base = pattern.substr(0, dot);
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1);
  DosName11 out;
  if (!FillField(base, out.data(), 8, true)) return std::nullopt;
  if (!FillField(ext, out.data() + 8, 3, true)) return std::nullopt;
  return out;
}

bool DosNameMatches(const DosName11& pattern, const DosName11& name) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '?') continue;
    if (UpperAscii(pattern[i]) != UpperAscii(name[i])) return false;
  }
  return true;
}
