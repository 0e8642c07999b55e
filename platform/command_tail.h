// The DOS command tail: the program's arguments joined by single blanks, split
// again by the DOS rule (maximal runs of bytes above 32; no quoting, no escape).
#pragma once

#include <cstdint>

#include "common/pstring.h"

// Records the process arguments that make up the command tail.
void SetCommandTail(int argc, const char* const* argv);

// The N-th argument (from 1) of the command tail; empty when there is none.
// When `whole` is given it is set to false if the argument is longer than a
// PString holds (only its first 255 bytes are returned then).
PString CommandArgument(std::uint16_t n, bool* whole = nullptr);
