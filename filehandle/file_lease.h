// Read leases on input bags: how the run knows that someone writes to a bag.
//
// A read lease (F_SETLEASE F_RDLCK) is granted only while no one, this run
// included, has the file open for writing, and only to the file's owner or a
// process with CAP_LEASE, on a file system that keeps leases (not NFS).
// Another program's open of the file for writing, or a truncation, breaks it:
// that open waits until the run lets go of the lease (or until the system's
// lease-break time, 45 s by default, has passed), and an open with
// O_NONBLOCK fails with EWOULDBLOCK meanwhile. Renames, unlinks and writes
// through descriptors opened before the lease do not break it.
//
// A break is told by a real-time signal that is only noted here: its
// default action would end the process. The caller lets go of a broken
// lease at its next step.
#pragma once

#include "filehandle/file_handle.h"

enum class LeaseTake {
  kTaken,    // held: no one has the file open for writing now
  kWriters,  // someone (perhaps this run) has the file open for writing
  kRefused,  // no lease for this user or on this file system
  // From FileAwaitLease only: a writer has the file open and waits for the
  // sharing lock (flock) that this process holds on it. Such a writer can't
  // write until the lock is let go, and waiting for it to close would wait
  // for ever; no lease is held.
  kWaitForLock,
};

// Takes a read lease on `handle`, a file open for reading only. Taking it
// again on a handle that holds one keeps it. When writers keep it from being
// taken, or the lease the handle holds has been broken (a writer's open is
// waiting for it), the lease is let go and the result is kWriters; the break
// is then forgotten, so ask FileLeaseBroken first.
LeaseTake FileTakeLease(FileHandle handle);

// Lets go of the lease on `handle`, if it holds one: a writer waiting for
// it goes on at once. Call it before the handle is closed.
void FileLetGoLease(FileHandle handle);

// Lets go of the lease on `handle` as FileLetGoLease does, and tells whether
// it was broken at any moment up to the let-go: a writer's open then waits
// for it and goes on now. The break's signal may come between a last look
// and the let-go; it is taken by the time the let-go returns, and looked at
// after it. False when the handle held no lease.
bool FileLetGoLeaseTellingBreak(FileHandle handle);

// True when the lease taken on `handle` has been broken since it was taken
// (someone opened the file for writing or truncated it), whether or not it
// has been let go since. Costs no system call unless the system had to fall
// back on SIGIO for a break.
bool FileLeaseBroken(FileHandle handle);

// True while the lease taken on `handle` is held and unbroken: no one has
// the file open for writing.
bool FileLeaseIntact(FileHandle handle);

// True when any lease has been broken since the last call; clears the note.
// One memory read: cheap enough for every article.
bool TakeLeaseBreaks();

// Lets go of every lease that has been broken, so that the writers waiting
// for them go on; FileLeaseBroken still tells each of them until its lease
// is taken again. Does nothing while broken leases are kept.
void LetGoBrokenLeases();

// While `keep` is true, LetGoBrokenLeases lets go of nothing: the writers
// whose opens broke a lease wait for it (the system's lease-break time at
// most), so that no one writes to the file meanwhile. Setting it false lets
// go of the broken ones at once.
void FileKeepBrokenLeases(bool keep);

// True while the lease taken on `handle` is still held, broken or not: no
// one has written to the file since it was taken. A lease kept broken for
// more than 20 s no longer counts (the system may have taken it away).
bool FileLeaseKept(FileHandle handle);

// Waits up to `most_ms` for the writers of the open file to close it, and
// takes the lease when they have: kTaken once no one has it open for
// writing, kWriters when one still has after `most_ms`, kRefused where no
// lease can be had (then nothing is waited for), kWaitForLock as soon as a
// writer waits for this process's lock on the file (the system's table of
// locks tells). Wakes on each close for writing (inotify), and looks at the
// locks every 20 ms meanwhile.
LeaseTake FileAwaitLease(FileHandle handle, int most_ms);

// True when another process waits for the sharing lock (flock) that this
// process holds on the open file.
bool FileLockWaitedFor(FileHandle handle);
