// DOS file names and wildcard matching: names of the 8.3 form, compared in the
// 11-byte blank-padded form, '?' matching any byte, case-blind for a-z.
#pragma once

#include <array>
#include <optional>
#include <string_view>

using DosName11 = std::array<char, 11>;

// The 11-byte form of an entry name, or nothing when the name is not of DOS
// form (a base of 1 to 8 bytes and, after at most one dot, 0 to 3 more).
std::optional<DosName11> ExpandEntryName(std::string_view name);

// The 11-byte form of a search pattern ('*' fills the rest of its field with
// '?', characters after '*' in a field are ignored, no dot means a blank
// extension), or nothing when a field is longer than it can hold: such a
// pattern would otherwise match a name other than the one typed.
std::optional<DosName11> ExpandPattern(std::string_view pattern);

// True when the expanded entry name matches the expanded pattern.
bool DosNameMatches(const DosName11& pattern, const DosName11& name);
