// The environment that makes one call of the program under test fail, through
// the fault library (tests/fault/fail_nth.c) ahead of libfiu's POSIX wrappers.
#pragma once

#include <string>
#include <vector>

// The `nth` call (from 1) that passes the libfiu point `point` (such as
// "posix/io/rw/read") fails with the errno `err`.
std::vector<std::string> FailEnv(const std::string& point, int nth, int err);

// The environment entry that has the program flush its output bags one after
// another through fdatasync, where a test injects a fault into or traces
// that call: the flushes issued together go through an io_uring whose kernel
// threads neither libfiu nor strace sees.
std::string FlushEachInTurn();
// Whether `point` is a libfiu point of the flush calls (posix/io/sync/...).
bool IsFlushPoint(const std::string& point);
