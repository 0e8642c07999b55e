#include "console/console.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/pipe_capture.h"

namespace {

// The console's plain report (no terminal to draw on, verbose) puts text
// where the cursor was moved, counted from the window's left column. The
// console keeps its state for the whole process: it is set up in a child.
TEST(Console, ThePlainReportWritesAtTheMovedCursor) {
  PipeCapture cap;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TERM", "dumb", 1);  // a terminal that cannot draw: the plain report
    dup2(cap.fd(), STDERR_FILENO);
    ConsoleInit(true);
    SetWindow(11, 1, 80, 25);
    MoveCursor(5, 1);
    WriteText('x');
    WriteLine();
    ConsoleExit();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(cap.Take(), "    x\n");
}

}  // namespace
