#pragma once

#include "common/pstring.h"

// Sets OutName to the initials of the first newsgroup in `value` (the
// "Newsgroups: " header value): the first character of each dot-separated
// component, at most MaxNameLen of them, as they stand. False when the name
// holds a slash, a backslash or a colon, or when there is no newsgroup: the
// caller ends the run with OpenCreateMessage.
[[nodiscard]] bool MakeOutName(PString value);

// The message for an output bag that can't be opened or created.
PString OpenCreateMessage();
