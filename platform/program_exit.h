// Ending the program with an exit code, the user break and the other signals
// that reach a program sharing its terminal with a shell.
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

// Installs the signal handling:
// - SIGINT is the user break; SIGTERM, SIGHUP and SIGQUIT ask for a stop;
//   both are acted on at the end of the next console write. Any of these
//   that is ignored when the program starts (nohup, a script's background
//   job) stays ignored.
// - SIGTSTP (Ctrl-Z) runs the suspend hook and stops the process; SIGCONT
//   and SIGWINCH are noted for the console (TakeContinued, TakeResized).
// - SIGTTOU is blocked: the console itself decides when it may touch the
//   terminal, so the program never stops for terminal output.
// - SIGXFSZ and SIGPIPE are ignored: a file-size limit or a reader that has
//   gone is a failed write, not the end of the program.
// - Crash signals run the exit hook before the process dies.
void InstallBreakHandling();

// The break that arrived since the last call, if any; clears it.
BreakKind TakeBreak();

// Called before the process stops for SIGTSTP, to hand the terminal back.
// Must be async-signal-safe.
using SuspendHook = void (*)();
void SetSuspendHook(SuspendHook hook);

// While stops are held (the console is in the middle of an update), a
// SIGTSTP waits. ReleaseStops then suspends the process if one came, and
// gives true when it did (the process has stopped and continued since).
void HoldStops();
bool ReleaseStops();

// Whether the process was continued (SIGCONT, also after its own stop) or
// the terminal resized (SIGWINCH) since the last call; clears the note.
bool TakeContinued();
bool TakeResized();
