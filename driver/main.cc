#include "console/console.h"
#include "driver/driver.h"
#include "platform/command_tail.h"
#include "platform/program_exit.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  SetCommandTail(argc, argv);
  KeepStandardStreamsOpen();
  InstallBreakHandling();
  ConsoleInit();
  ProgramMain();
}
