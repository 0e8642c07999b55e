// Pieces shared by the ways of starting the binary under test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_morvex.h"

// In a forked child: sets up what the options ask for (working directory,
// output file, file-size limit, the pause library on `pause_fd`, a shell)
// and executes the binary. Never returns.
[[noreturn]] void ExecMorvex(const RunOptions& options, int pause_fd = -1);

// Waits for `pid` and fills in how it ended.
RunResult WaitFor(pid_t pid, RunResult result);
