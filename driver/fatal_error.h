#pragma once

#include "common/pstring.h"

// Reports a failure on the console (a bell, "ERROR: " with the message, the
// halting line) and ends the program with exit code 1. On the way out the
// bags that wait for their flush are settled (settle/settle.h); the bag in
// hand stays in place.
[[noreturn]] void FatalError(const PString& message);
