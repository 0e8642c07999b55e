// How many file handles the program may hold open at once: the stand-in for
// DOS's "set handle count" service (the soft limit on descriptors).
#pragma once

// Raises the number of handles the program may open to `want` where it is
// lower and the system allows that much (the hard limit caps it); never
// lowers it. Gives the number in effect afterwards, or -1 when the system
// does not tell.
long SetHandleCount(long want);

// How many of the handles below `below` the program holds open now (a
// handle the program was given above its count takes none of them); -1 when
// the system does not tell.
long HandlesInUse(long below);
