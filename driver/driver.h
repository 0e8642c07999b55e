#pragma once

#include "common/pstring.h"
#include "driver/options.h"

// The program: banner, arguments, the loop over the matching bags, exit.
[[noreturn]] void ProgramMain(const Options& options);

// MaxNameLen from the second argument: 1 when it is no number, else the
// number held to 1..8.
int NameLengthFromArgument(const PString& text);
