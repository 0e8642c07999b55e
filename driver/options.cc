/*
 * Walks the command tail word by word, moving `first` along with it, so that every return leaves
 * `first` set; only the verbose option lets the walk go on.
 */
#include "driver/options.h"

#include "platform/command_tail.h"

Options ReadOptions() {
  Options options;
  for (std::uint16_t n = 1;; ++n) {
    PString word = CommandArgument(n);
    options.first = n;
    // A lone "-" is a name, as for most tools.
    if (word.size() < 2 || word.At(1) != '-') return options;
    if (word == "--") {
      // For "-v -- -x", n is 2 here and `first` becomes 3, so "-x" is never tested as an option.
      options.first = static_cast<std::uint16_t>(n + 1);
      return options;
    }
    if (word == "-h" || word == "--help") {
      options.help = true;
      return options;
    }
    if (word == "--version") {
      options.version = true;
      return options;
    }
    if (word == "-v" || word == "--verbose") {
      options.verbose = true;
      continue;
    }
    options.refused = word;
    return options;
  }
}
