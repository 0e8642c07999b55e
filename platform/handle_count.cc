/*
 * Adjusts the soft descriptor limit and counts open descriptors by listing /proc/self/fd.
 */
#include "platform/handle_count.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdlib>

long SetHandleCount(long want) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  rlim_t wanted = static_cast<rlim_t>(want);
  if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) wanted = limit.rlim_max;
  // Already high enough, so the limit is left alone; an unlimited one reports `want`, since
  // infinity is no usable count.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
    return limit.rlim_cur == RLIM_INFINITY ? want : static_cast<long>(limit.rlim_cur);
  }
  rlim_t old = limit.rlim_cur;
  limit.rlim_cur = wanted;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return static_cast<long>(old);
  return static_cast<long>(wanted);
}

long HandlesInUse(long below) {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  // Listing the directory takes a descriptor that shows up in the listing itself, so it is left
  // out.
  const int own = dirfd(d);
  long open = 0;
  while (const struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    long fd = std::strtol(e->d_name, nullptr, 10);
    if (fd != own && fd < below) ++open;
  }
  closedir(d);
  return open;
}
