// Input bags that have been split completely and wait, still open and
// locked, for one flush of the output bags that serves them all; each is
// erased right after that flush, and only while its name still names the
// very file that was split and that file holds nothing unsplit.
#pragma once

#include "common/pstring.h"

// Fixes the bounds on waiting bags from the descriptor limit; registers the
// settling of waiting bags on every orderly way out of the program.
void SetUpHeldBags();

// True when `name` names a file that this run has split already (another
// name of it: a hard or a symbolic link). It is then not split again: the
// name is erased together with that file, or at once when the file's
// articles are already on stable storage. Shows the "Processing: " line.
bool SplitEarlier(const PString& name);

// Keeps the input bag just split (InHandle, InFileId, InFileName, Consumed)
// until the next settle, and settles when a bound is reached: the bags, the
// bytes or the time that a crash could make a rerun repeat.
void HoldBag();

// Flushes the output bags and erases the waiting input bags. Articles added
// to a waiting bag since its split ended are split first; a bag that another
// file has replaced, or that was cut shorter, is let go and not erased.
void SettleHeldBags();

// On the way out after a break or a fatal error: flushes the output bags and
// erases the waiting bags that hold nothing unsplit, splitting nothing more.
// Does nothing once a flush has failed.
void SettleBeforeExit();
