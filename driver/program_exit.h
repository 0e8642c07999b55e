// The program's way out: its exit codes, and the one path that every orderly
// end takes (a crash is handled by the console alone).
#pragma once

// Exit codes of the program.
constexpr int kExitDone = 0;
constexpr int kExitFatal = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBreak = 255;

// Settles the bags that wait (the flush of the output bags and the erase of
// what was split whole: SettleBeforeExit), hands the terminal back and ends
// the process with `code`. The settle runs once: whatever ends the program
// from inside it (a fatal error, a break) ends it at once, with its own code.
[[noreturn]] void ProgramExit(int code);

// For a harness that runs parts of the program inside its own process (the
// fuzzer, unit tests): `end` takes the place of ending the process. It must
// not return (it may throw or jump). The next exit settles again, as the
// first exit of a process does.
using ProcessEnd = void (*)(int code);
void SetProcessEndForTesting(ProcessEnd end);
