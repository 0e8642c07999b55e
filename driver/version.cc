/*
 * Sends one line fixed at compile time straight to the descriptor, without the console.
 */
#include "driver/version.h"

#include <unistd.h>

#include "driver/program_exit.h"

int WriteVersion() {
  static constexpr char kLine[] = "Morvex " MORVEX_VERSION "\n";
  constexpr auto kLength = static_cast<ssize_t>(sizeof kLine - 1);
  // A short write counts as a failure too.
  return write(STDOUT_FILENO, kLine, kLength) == kLength ? kExitDone : kExitFatal;
}
