#pragma once

#include "common/pstring.h"

// Reports a failure on the console (a bell, "ERROR: " with the message, the
// halting line) and ends the program with exit code 1. `reason` is the errno
// of the system call that failed, 0 when none did (the data is at fault): it
// goes to the system log with the message, never to the screen. A run whose
// window is shown nowhere writes the bag in hand's "Processing: " line in
// front of the two lines on standard error, so that they name the bag. On
// the way out the bags that wait for their flush are settled
// (settle/settle.h); the bag in hand stays in place.
[[noreturn]] void FatalError(const PString& message, int reason = 0);
