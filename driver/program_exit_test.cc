#include "driver/program_exit.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// The end of the process, for the test: it throws the exit code.
struct Ended {
  int code;
};

[[noreturn]] void EndByThrowing(int code) { throw Ended{code}; }

int ExitCode(int code) {
  SetProcessEndForTesting(EndByThrowing);
  try {
    ProgramExit(code);
  } catch (const Ended& e) {
    return e.code;
  }
}

TEST(ProgramExit, EndsWithItsCodeEachTime) {
  // With no bag waiting the settle has nothing to do; each way out ends
  // with the code it was given.
  EXPECT_EQ(ExitCode(kExitDone), kExitDone);
  EXPECT_EQ(ExitCode(kExitBreak), kExitBreak);
  EXPECT_EQ(ExitCode(kExitFatal), kExitFatal);
}

}  // namespace
