// The rules about writers that the split and the settle share.
#pragma once

// Without a lease: a bag whose data changed less than this long ago may be
// in the middle of an append.
constexpr double kQuietSeconds = 2.0;

// How long a writer that appears while the run needs the bag quiet (during
// its split, at its end, at its erase) is waited for. One that writes on for
// longer leaves the bag for a later run.
constexpr int kMostWriterWaitMs = 10000;
