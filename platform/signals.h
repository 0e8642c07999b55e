// The signals that reach a program sharing its terminal with a shell. The
// handlers only note what came; the program acts on the notes where it looks
// at them (the console, at the end of each write). A crash is the one signal
// acted on at once.
#pragma once

// What a break asks for.
enum class BreakKind { kNone, kUserBreak, kStop };

// Installs the signal handling; the program's first step, before it touches
// any file, so that no signal meant for it takes its default action:
// - SIGINT notes the user break; SIGTERM, SIGHUP and SIGQUIT note a stop.
// - SIGTSTP (Ctrl-Z) notes a request to suspend; SIGCONT and SIGWINCH are
//   noted too.
// - Any of SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGTSTP that is ignored when
//   the program starts (nohup, a script's background job) stays ignored.
// - SIGTTOU is blocked: the console itself decides when it may touch the
//   terminal, so the program never stops for terminal output.
// - SIGXFSZ and SIGPIPE are ignored: a file-size limit or a reader that has
//   gone is a failed write, not the end of the program.
// - Crash signals run the crash hook, then end the process by the signal.
void InstallSignalHandling();

// The break noted since the last call, if any (a user break outranks a
// stop); clears it.
BreakKind TakeBreak();

// Whether a SIGTSTP, a SIGCONT (also the one that ends the program's own
// suspension) or a SIGWINCH came since the last call; clears the note.
bool TakeSuspendRequest();
bool TakeContinued();
bool TakeResized();
// Whether any of those three is noted; clears nothing.
bool JobControlNoted();

// Stops the process the way SIGTSTP's default action does (the shell sees
// a job stopped by SIGTSTP) and returns once it has been continued, with
// the continue noted.
void SuspendProcess();

// Called on a crash signal before the process dies of it. Must be
// async-signal-safe.
using CrashHook = void (*)();
void SetCrashHook(CrashHook hook);
