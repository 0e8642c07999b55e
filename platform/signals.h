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
// Whether a break is noted; clears nothing (the waits end on it, the
// console takes it).
bool BreakNoted();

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

// Lease breaks. The system tells the break of a read lease by the signal
// LeaseBreakSignal(), with the descriptor whose lease broke, or, when it
// can't queue that, by SIGIO, which tells no descriptor. The handlers only
// note; InstallLeaseBreakHandling sets them up once (the first lease).
// Descriptors from kLeaseNotes up are never told apart: a break told for one
// counts as a SIGIO.
constexpr int kLeaseNotes = 8192;
int LeaseBreakSignal();
void InstallLeaseBreakHandling();
// Whether a break of the lease on `fd` is noted, and when it was
// (MonotonicSeconds, whole milliseconds); a note made outside a handler
// (the lease asked after a SIGIO) goes in through NoteLeaseBreak.
bool LeaseBreakNoted(int fd);
long LeaseBrokenAtMs(int fd);
void NoteLeaseBreak(int fd);
void ClearLeaseBreak(int fd);
// Whether a break came that told no descriptor (SIGIO): any lease may be
// broken. Stays noted.
bool LeaseBreaksSuspect();
// Whether any lease break came since the last call; clears the note.
bool TakeAnyLeaseBreak();

// Called on a crash signal before the process dies of it. Must be
// async-signal-safe.
using CrashHook = void (*)();
void SetCrashHook(CrashHook hook);
