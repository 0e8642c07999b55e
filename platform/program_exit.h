// Ending the program with an exit code, and the user break.
#pragma once

// Exit codes of the program.
constexpr int kExitDone = 0;
constexpr int kExitFatal = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBreak = 255;

// Called with the exit code on every way out of the program, before the
// process ends (the console restores the terminal here). Must be
// async-signal-safe.
using ExitHook = void (*)(int code);
void SetExitHook(ExitHook hook);

// Called first on every orderly way out (ProgramExit), not on a crash: the
// program's last work before it ends, which may write to the console.
using FinishHook = void (*)();
void SetFinishHook(FinishHook hook);

// Runs the finish hook and the exit hook and ends the process with `code`.
[[noreturn]] void ProgramExit(int code);

// What the next console write must act on.
enum class BreakKind { kNone, kUserBreak, kStop };

// Installs the signal handling: SIGINT is the user break; SIGTERM, SIGHUP and
// SIGQUIT ask for a stop; both are acted on at the end of the next console
// write. SIGXFSZ is ignored, so a file-size limit is a failed write. Crash
// signals run the exit hook before the process dies.
void InstallBreakHandling();

// The break that arrived since the last call, if any; clears it.
BreakKind TakeBreak();
