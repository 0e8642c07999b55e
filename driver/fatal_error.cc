#include "driver/fatal_error.h"

#include "console/console.h"
#include "platform/program_exit.h"

void FatalError(const PString& message) {
  WriteText('\a');
  WriteLine();
  WriteText(PString("ERROR: ") + message);
  WriteLine();
  WriteText("Morvex.exe Halting!");
  WriteLine();
  ProgramExit(kExitFatal);
}
