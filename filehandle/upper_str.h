#pragma once

#include "common/pstring.h"

// A copy of `text` with the letters a to z in upper case; every other byte
// unchanged.
PString UpperStr(const PString& text);
