/*
 * Builds the environment entries that choose which call fails and with which errno, adding the
 * setting for one-by-one flushes at flush points.
 */
#include "tests/support/fail_env.h"

std::vector<std::string> FailEnv(const std::string& point, int nth, int err) {
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + MORVEX_PRELOAD_FIRST +
                                      MORVEX_FAIL_LIB + ":" + MORVEX_FIU_POSIX_PRELOAD,
                                  "MORVEX_FAIL_POINT=" + point,
                                  "MORVEX_FAIL_NTH=" + std::to_string(nth),
                                  "MORVEX_FAIL_ERRNO=" + std::to_string(err)};
  if (IsFlushPoint(point)) env.push_back(FlushEachInTurn());
  return env;
}

std::string FlushEachInTurn() { return "MORVEX_FLUSH=each"; }

// rfind from position 0 can match only at the start, which makes this a prefix test.
bool IsFlushPoint(const std::string& point) { return point.rfind("posix/io/sync/", 0) == 0; }
