#include "console/console.h"
#include "driver/driver.h"
#include "driver/version.h"
#include "platform/command_tail.h"
#include "platform/program_exit.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  SetCommandTail(argc, argv);
  // As Linux tools do: the version on standard output, and nothing else.
  if (CommandArgument(1) == "--version") return WriteVersion();
  KeepStandardStreamsOpen();
  InstallBreakHandling();
  ConsoleInit();
  ProgramMain();
}
