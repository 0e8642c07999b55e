// The program's one reader of the monotonic clock: every bound, wait and age
// that the run measures is measured on it.
#pragma once

// Seconds since some fixed moment of the system's; never goes back, and
// never jumps when the time of day is set.
double MonotonicSeconds();

// The time of day in seconds since 1970, as files' times are kept: only
// for the age of a file's last change.
double WallSeconds();

// For unit tests that run parts of the program in their own process: both
// clocks read `seconds` later than the system's from now on, and the
// monotonic one moves `step` seconds further at each read (0: not at all),
// so that a bounded wait runs out in no time.
void SetClockAheadForTesting(double seconds, double step = 0);
