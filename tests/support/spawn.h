// Pieces shared by the ways of starting the binary under test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_morvex.h"

// In a forked child: changes to `cwd` and executes the binary with `args`
// and the extra environment entries. Never returns.
[[noreturn]] void ExecMorvex(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                             const std::vector<std::string>& env);

// Waits for `pid` and fills in how it ended.
RunResult WaitFor(pid_t pid, RunResult result);
