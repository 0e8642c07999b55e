#include "driver/program_exit.h"

#include <unistd.h>

#include "console/console.h"
#include "platform/run_log.h"
#include "settle/settle.h"

namespace {

bool Settled = false;
ProcessEnd End = nullptr;

}  // namespace

void ProgramExit(int code) {
  if (!Settled) {
    Settled = true;
    // A break shown during the settle ends the run at once, with its code.
    try {
      SettleBeforeExit();
    } catch (const ConsoleBreak&) {
      code = kExitBreak;
    }
  }
  LogRunEnds(code);
  ConsoleExit();
  if (End != nullptr) End(code);
  _exit(code);
}

void SetProcessEndForTesting(ProcessEnd end) {
  End = end;
  Settled = false;
}
