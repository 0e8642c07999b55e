#include "driver/program_exit.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// The end of the process, for the test: it throws the exit code.
struct Ended {
  int code;
};

[[noreturn]] void EndByThrowing(int code) { throw Ended{code}; }

std::string Calls;

int ExitCode(int code) {
  SetProcessEndForTesting(EndByThrowing);
  try {
    ProgramExit(code);
  } catch (const Ended& e) {
    return e.code;
  }
}

TEST(ProgramExit, RunsTheFinishHookOnceThenEnds) {
  Calls.clear();
  SetFinishHook([] { Calls += "finish;"; });
  EXPECT_EQ(ExitCode(kExitDone), kExitDone);
  EXPECT_EQ(Calls, "finish;");
  EXPECT_EQ(ExitCode(kExitBreak), kExitBreak);
  EXPECT_EQ(Calls, "finish;") << "the hook is gone once it has run";
}

TEST(ProgramExit, AnEndFromInsideTheFinishHookEndsAtOnceWithItsOwnCode) {
  Calls.clear();
  SetFinishHook([] {
    Calls += "finish;";
    // A fatal error while settling, say.
    ProgramExit(kExitFatal);
  });
  EXPECT_EQ(ExitCode(kExitBreak), kExitFatal);
  EXPECT_EQ(Calls, "finish;");
}

}  // namespace
