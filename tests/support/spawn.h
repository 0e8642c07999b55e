// Pieces shared by the ways of starting the binary under test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_morvex.h"

// In a forked child: every signal to its default action and none blocked, as
// a user's shell starts a program, whatever the test runner inherited (a
// runner started with "&" ignores SIGINT and SIGQUIT).
void ResetSignals();

// In a forked child: resets the signals, sets up what the options ask for
// (working directory, output file, file-size limit, the pause library on
// `pause_fd`, a shell) and executes the binary. Never returns.
[[noreturn]] void ExecMorvex(const RunOptions& options, int pause_fd = -1);

// In a forked child that leads a session on a terminal: runs the binary as
// ExecMorvex does, as a job of its own in the terminal's foreground, and
// ends as that job ends. Never returns.
[[noreturn]] void ExecAsForegroundJob(const RunOptions& options, int pause_fd = -1);

// Waits for `pid` and fills in how it ended.
RunResult WaitFor(pid_t pid, RunResult result);
// Fills in how a process ended from its wait status.
RunResult EndedWith(int status, RunResult result);
