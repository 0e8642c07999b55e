#include "driver/program_exit.h"

#include <unistd.h>

#include "console/console.h"

namespace {

FinishHook Finish = nullptr;
ProcessEnd End = nullptr;

}  // namespace

void SetFinishHook(FinishHook hook) { Finish = hook; }

void ProgramExit(int code) {
  if (FinishHook finish = Finish) {
    Finish = nullptr;
    finish();
  }
  ConsoleExit();
  if (End != nullptr) End(code);
  _exit(code);
}

void SetProcessEndForTesting(ProcessEnd end) { End = end; }
