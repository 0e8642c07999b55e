// The program's one reader of the monotonic clock: every bound, wait and age
// that the run measures is measured on it.
#pragma once

// Seconds since some fixed moment of the system's; never goes back, and
// never jumps when the time of day is set.
double MonotonicSeconds();

// For unit tests that run parts of the program in their own process: the
// clock reads `seconds` later than the system's from now on.
void SetClockAheadForTesting(double seconds);
