// The output bags that the current input bag has written to, so that they can
// be brought to stable storage before the input bag is erased.
#pragma once

#include "common/pstring.h"

// Notes that an article of the current input bag goes to OutName + ".Bag".
void RememberOutputBag(const PString& out_name);

// Flushes every remembered output bag and the current directory, then forgets
// them. Ends the run on the first flush that fails.
void FlushOutputBags();
