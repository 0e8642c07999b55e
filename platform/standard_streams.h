// Standard input, output and error as the program finds them.
#pragma once

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no
// file the program opens later takes its place: a report meant for standard
// error must never land in a bag.
void KeepStandardStreamsOpen();
