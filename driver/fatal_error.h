#pragma once

#include "common/pstring.h"

// Reports a failure on the console (a bell, "ERROR: " with the message, the
// halting line) and ends the program with exit code 1. Closes, erases and
// rolls back nothing.
[[noreturn]] void FatalError(const PString& message);
