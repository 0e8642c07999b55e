// The options in front of the pattern, read from the command tail: -h or
// --help, --version, -v or --verbose, and "--", after which the next word is
// the pattern even when it starts with '-'. Any other word that starts with
// '-' there is refused. What follows the options is as it always was: the
// pattern, then the name length.
#pragma once

#include <cstdint>

#include "common/pstring.h"

struct Options {
  bool help = false;        // the usage text on standard output, exit 0
  bool version = false;     // the version on standard output, exit 0
  bool verbose = false;     // without a screen, the window's text on standard error
  PString refused;          // an option that is none of these: the usage screen
  std::uint16_t first = 1;  // the command-tail argument that is the pattern
};

// Reads the options, up to the first that ends the run (help, version, a
// refused one) or the first word that is no option.
Options ReadOptions();
