// An input bag split completely and held, open and locked, until it is
// settled.
#pragma once

#include <vector>

#include "common/pstring.h"
#include "filehandle/file_handle.h"
#include "splitter/bag_writers.h"

struct HeldBag {
  // What tells what its writers did since (its lease or its facts, and the
  // digest of the bytes split).
  BagWatch watch;
  FileId id;
  FileOffset split = 0;  // bytes split so far: the bag's whole size when it was held
  // Bytes of it settled before this run held it again (under another name):
  // they do not count toward the room's bound on held bytes.
  FileOffset settled_before = 0;
  // The name it was split under, then other names of the file that the
  // search reported (hard and symbolic links).
  std::vector<PString> names;
  FileHandle handle = -1;
  // Its names are gone (it has only hidden names until it is dropped): what
  // it holds is read only here.
  bool erased = false;
  // Its hidden names are unlinked too: it can't be named again, and what a
  // writer whose open broke its lease adds is reached only through the
  // handle.
  bool nameless = false;
  // Its split was broken off past `split` (a break or a fatal error while
  // articles added to it were split, or a writer that went on writing to
  // it): it is not erased.
  bool broken = false;
};
