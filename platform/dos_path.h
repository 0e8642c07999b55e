// DOS path handling on Linux. Both '/' and '\' separate directories in what the
// user types; a leading drive ("C:") names the current directory.
#pragma once

#include <string>
#include <string_view>

#include "common/pstring.h"

// Everything of `path` up to and including its last '/', '\' or ':',
// scanning from the end; empty when it has none.
PString DirectoryPart(const PString& path);

// True when `dir` (a directory part as DirectoryPart gives it) ends in a colon
// that is not a leading drive: such a part names no directory that the system
// form of the path would agree with.
bool HasStrayColon(std::string_view dir);

// The path as it goes to the system: the leading drive dropped and every '\'
// turned into '/'. Writes into `out` (at most 255 bytes and a terminator).
void ToSystemPath(std::string_view path, char (&out)[256]);
