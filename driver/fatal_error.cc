/*
 * Logs a failure, reports it on the console, then ends the run.
 */
#include "driver/fatal_error.h"

#include "console/console.h"
#include "driver/program_exit.h"
#include "platform/run_log.h"

void FatalError(const PString& message, int reason) {
  // Goes first, since a write of text can throw ConsoleBreak and skip what follows.
  LogFatalError(message, reason);
  const PString bag = BagInHand();
  if (ConsoleQuiet() && !bag.empty()) WriteUnshownLine(PString("Processing: ") + bag);
  WriteText('\a');
  WriteLine();
  WriteFailureLine(PString("ERROR: ") + message);
  WriteFailureLine("Morvex.exe Halting!");
  ProgramExit(kExitFatal);
}
