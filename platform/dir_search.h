// The directory search (find-first / find-next). The directory is listed once,
// when the search starts; matching entries are reported in ascending byte
// order of their names, and an entry that has gone, or is no longer a regular
// file, by the time its turn comes is skipped.
#pragma once

#include <cstdint>

#include "common/pstring.h"

// Attribute bits of the search mask.
constexpr std::uint16_t kAttrReadOnly = 0x01;
constexpr std::uint16_t kAttrSystem = 0x04;
constexpr std::uint16_t kAttrDirectory = 0x10;
constexpr std::uint16_t kAttrArchive = 0x20;

struct FindRecord {
  // Name of the entry found by the last successful step, without directory.
  PString FoundName;
};

extern FindRecord DirEntry;
// 0 after a step that found an entry; otherwise a DOS error code
// (2 file not found, 3 path not found, 18 no more files, and
// kSearchAccessDenied when the directory exists but can't be listed).
extern std::uint16_t SearchStatus;
constexpr std::uint16_t kSearchAccessDenied = 5;

void SearchFirst(const PString& pattern, std::uint16_t attributes);
void SearchNext();
