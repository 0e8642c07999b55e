// How many file handles the program may hold open at once: the stand-in for
// DOS's "set handle count" service (the soft limit on descriptors).
#pragma once

// Raises the number of handles the program may open to `want` where it is
// lower and the system allows that much (the hard limit caps it); never
// lowers it. Gives the number in effect afterwards, or -1 when the system
// does not tell.
long SetHandleCount(long want);
