/*
 * Reports through the console first, because ProgramExit does not return to this function.
 */
#include "driver/fatal_error.h"

#include "console/console.h"
#include "driver/program_exit.h"

void FatalError(const PString& message) {
  WriteText('\a');
  WriteLine();
  WriteFailureLine(PString("ERROR: ") + message);
  WriteFailureLine("Morvex.exe Halting!");
  ProgramExit(kExitFatal);
}
