// The environment that makes one call of the program under test fail, through
// the fault library (tests/fault/fail_nth.c) ahead of libfiu's POSIX wrappers.
#pragma once

#include <string>
#include <vector>

// The `nth` call (from 1) that passes the libfiu point `point` (such as
// "posix/io/rw/read") fails with the errno `err`.
std::vector<std::string> FailEnv(const std::string& point, int nth, int err);
