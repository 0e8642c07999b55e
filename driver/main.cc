#include "console/console.h"
#include "driver/driver.h"
#include "driver/options.h"
#include "driver/usage.h"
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
  const Options options = ReadOptions();
  // As Linux tools do: the version and the help on standard output, and
  // nothing else.
  if (options.version) return WriteVersion();
  if (options.help) return WriteHelp();
  ConsoleInit(options.verbose);
  ProgramMain(options);
}
