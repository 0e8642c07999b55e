#include "console/console.h"
#include "driver/driver.h"
#include "driver/version.h"
#include "platform/command_tail.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  // Before anything touches a file: a signal that comes from here on is
  // noted and acted on, never taken by its default action.
  InstallSignalHandling();
  KeepStandardStreamsOpen();
  SetCommandTail(argc, argv);
  // As Linux tools do: the version on standard output, and nothing else.
  if (CommandArgument(1) == "--version") return WriteVersion();
  ConsoleInit();
  ProgramMain();
}
