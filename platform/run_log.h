// What a run tells the system log (platform/system_log.h): one line per run
// with its counts, one per fatal error with the system's reason, one per bag
// left for a later run or held by another, and one per split bag that could
// not be erased. The code that meets an event calls its one function here;
// the driver begins and ends the run's record.
#pragma once

#include <cstdint>

#include "common/pstring.h"

// The arguments are taken: from here on the run's end is logged.
void LogRunBegins();
// The run ends with `exit_code`: its line, once (not for a run that never
// began: usage, help, version).
void LogRunEnds(int exit_code);

// The bag whose "Processing: " line the window shows last; the one a fatal
// error concerns. Empty when none is in hand.
void LogBagInHand(const PString& name);
PString BagInHand();

// An article of `bytes` bytes went whole to its output bag.
void LogArticleSplit(std::int64_t bytes);
// The split in hand ended: its articles are kept in the output bags, or (left
// for a later run) taken back again.
void LogSplitKept();
void LogSplitTakenBack();
// A bag of the search was split to its end.
void LogBagSplit();

// The bag is left for a later run (`why`: another program writes to it), or
// to another run or writer that holds it.
void LogBagLeft(const PString& name, const char* why);
void LogBagHeld(const PString& name);

// The split bag open as `held` kept its name `name` after the erase:
// `reason` is the errno of the failing call (or 0). Logged once per name,
// and only while the name still names that file (a read-only one, or one in
// a directory the run may not change): the next run copies it again.
void LogBagNotErased(const PString& name, int held, int reason);

// A fatal error with its message as the window shows it, and `reason`, the
// errno of the failing call (0 when no call failed: the data is at fault).
void LogFatalError(const PString& message, int reason);
