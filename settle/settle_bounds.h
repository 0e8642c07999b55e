// The bounds of the settle room. Input bags that wait for a flush are what a
// crash (SIGKILL, a power loss) can make a rerun split a second time, so they
// are settled when they are this many, when they hold this many bytes, or
// when the first of them has waited this long by the end of a bag. Each
// waiting bag and each output bag kept for its flush holds a descriptor, so
// the counts stay well inside the handle count.
#pragma once

#include "filehandle/file_handle.h"
#include "filehandle/writer_rules.h"

struct SettleBounds {
  int most_bags = 1024;
  // Output bags kept open for one flush; more start that flush early.
  int most_output_bags = 2048;
  FileOffset most_bytes = FileOffset{1} << 30;
  double most_seconds = 5.0;
  // A settle waits this long in all for the writers of its erased bags, and
  // begins no new round of splitting articles added to its bags after
  // settle_seconds.
  double writer_wait_seconds = kMostWriterWaitMs / 1000.0;
  double settle_seconds = 5.0;
};

// The handle count that the room asks for.
constexpr long kWantedHandles = 8192;

// The bounds for a handle count of `handles`, `in_use` of them open already
// (-1: unknown). Of the handles to spare, beyond those in use and those a
// split needs besides (the bag in hand, the unpacked file of a packed bag,
// the output bag being written, a directory or a watch), a quarter go to
// waiting bags and half to output bags, at most the counts above and at
// least one: with few to spare one bag waits at a time (a flush per bag).
SettleBounds BoundsForHandles(long handles, long in_use);
