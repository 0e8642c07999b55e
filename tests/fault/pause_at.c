/* Loaded into the program under test: stops it at chosen moments until the
 * test lets it go on, so that a test acts (types, signals, resizes, kills)
 * at a moment it knows, however the machine schedules the two processes.
 *   MORVEX_PAUSE_POINT  "article": the first read of each article, a read
 *                       of a whole buffer (32768 bytes); "flock": each lock
 *                       taken or tried; "rename": each renameat2 or rename
 *                       (the erase's move aside and put back); "open": each
 *                       open of a path that ends in MORVEX_PAUSE_PATH (any
 *                       path when that is not set); otherwise a
 *                       libfiu point such as
 *                       posix/io/rw/write (libfiu's POSIX preload library
 *                       must then be loaded after this one)
 *   MORVEX_PAUSE_AT     the calls that pause, counted from 1, ascending,
 *                       separated by commas
 *   MORVEX_PAUSE_FD     a sequenced-packet socket to the test
 *   MORVEX_PAUSE_SOCKET or, for a program that a shell starts, the path of
 *                       the test's listening socket, connected to at the
 *                       first pause (so that a process that never pauses,
 *                       such as a shell on the way, never connects)
 *   MORVEX_PAUSE_COUNT_FILE  where the number of calls seen so far is kept
 *   MORVEX_PAUSE_AHEAD_MS  milliseconds by which the program's monotonic
 *                       clock moves ahead as it goes on from each pause, one
 *                       entry per pause, separated by commas (a test of a
 *                       time bound then takes no time)
 *   MORVEX_PAUSE_AHEAD_WALL  when set, the time of day (CLOCK_REALTIME)
 *                       moves ahead with it: files changed before look
 *                       that much older (their ctime can't be set back)
 * At a pause the program sends its process id and waits for one byte: 's'
 * (settle) makes it take the signals sent so far and report again, anything
 * else, or the test's end of the socket closing, lets the call go on. The
 * call itself then runs as it would have. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fiu-control.h>
#include <fiu.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

enum { kMaxPauses = 64, kBufferSize = 32768 };

static long pause_at[kMaxPauses];
static int pauses;
static int next_pause;
static long calls;
static int channel = -1;
static struct sockaddr_un channel_path;
static int count_fd = -1;
static int by_article;
static int by_flock;
static int by_rename;
static int by_open;
static const char* open_suffix;
static long ahead_ms[kMaxPauses];
static volatile long clock_ahead_ms; /* read by clock_gettime, also in a handler */
static int wall_ahead;
static int (*real_clock_gettime)(clockid_t, struct timespec*);

/* Raw system calls: libfiu's wrappers must not see the pause's own traffic. */
static void Pause(void) {
  int saved = errno;
  if (channel < 0 && channel_path.sun_path[0] != 0) {
    channel = (int)syscall(SYS_socket, AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (syscall(SYS_connect, channel, &channel_path, sizeof channel_path) != 0) {
      syscall(SYS_close, channel);
      channel = -1;
    }
  }
  int32_t pid = (int32_t)getpid();
  for (;;) {
    if (syscall(SYS_sendto, channel, &pid, sizeof pid, MSG_NOSIGNAL, NULL, 0) != sizeof pid) break;
    char reply = 0;
    long n;
    do {
      /* A signal that arrives while it waits is handled on the way out of
       * the call, before the program goes on. */
      n = syscall(SYS_recvfrom, channel, &reply, 1, 0, NULL, NULL);
    } while (n < 0 && errno == EINTR);
    if (n != 1 || reply != 's') break;
  }
  errno = saved;
}

static void MoveClockAhead(int pause) {
  if (pause >= 0 && pause < kMaxPauses) clock_ahead_ms += ahead_ms[pause];
}

static void CountCall(void) {
  ++calls;
  if (count_fd >= 0) {
    char text[24];
    int n = snprintf(text, sizeof text, "%20ld\n", calls);
    syscall(SYS_pwrite64, count_fd, text, (size_t)n, (off_t)0);
  }
  if (next_pause < pauses && calls == pause_at[next_pause]) {
    ++next_pause;
    Pause();
    MoveClockAhead(next_pause - 1);
  }
}

static int AtPoint(const char* name, int* failnum, void** failinfo, unsigned int* flags) {
  (void)name;
  (void)failnum;
  (void)failinfo;
  (void)flags;
  CountCall();
  return 0; /* never fails */
}

__attribute__((constructor)) static void Setup(void) {
  const char* point = getenv("MORVEX_PAUSE_POINT");
  const char* at = getenv("MORVEX_PAUSE_AT");
  const char* fd = getenv("MORVEX_PAUSE_FD");
  if (point == NULL || at == NULL) return;
  channel = fd != NULL ? atoi(fd) : -1;
  const char* path = getenv("MORVEX_PAUSE_SOCKET");
  if (path != NULL && strlen(path) < sizeof channel_path.sun_path) {
    channel_path.sun_family = AF_UNIX;
    memcpy(channel_path.sun_path, path, strlen(path) + 1);
  }
  for (const char* p = at; *p != 0 && pauses < kMaxPauses;) {
    char* end;
    long n = strtol(p, &end, 10);
    if (end == p) break;
    pause_at[pauses++] = n;
    p = *end == ',' ? end + 1 : end;
  }
  *(void**)&real_clock_gettime = dlsym(RTLD_NEXT, "clock_gettime");
  const char* ahead = getenv("MORVEX_PAUSE_AHEAD_MS");
  for (int i = 0; ahead != NULL && *ahead != 0 && i < kMaxPauses; ++i) {
    char* end;
    ahead_ms[i] = strtol(ahead, &end, 10);
    if (end == ahead) break;
    ahead = *end == ',' ? end + 1 : end;
  }
  wall_ahead = getenv("MORVEX_PAUSE_AHEAD_WALL") != NULL;
  const char* count_file = getenv("MORVEX_PAUSE_COUNT_FILE");
  if (count_file != NULL)
    count_fd = open(count_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (strcmp(point, "article") == 0 || strcmp(point, "flock") == 0 ||
      strcmp(point, "rename") == 0 || strcmp(point, "open") == 0) {
    by_article = point[0] == 'a';
    by_flock = point[0] == 'f';
    by_rename = point[0] == 'r';
    by_open = point[0] == 'o';
    open_suffix = getenv("MORVEX_PAUSE_PATH");
    return;
  }
  fiu_init(0);
  fiu_enable_external(point, 1, NULL, 0, AtPoint);
}

ssize_t read(int fd, void* buf, size_t count) {
  static ssize_t (*real)(int, void*, size_t);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "read");
  if (by_article && count == kBufferSize) CountCall();
  return real(fd, buf, count);
}

int flock(int fd, int operation) {
  static int (*real)(int, int);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "flock");
  if (by_flock) CountCall();
  return real(fd, operation);
}

int rename(const char* oldpath, const char* newpath) {
  static int (*real)(const char*, const char*);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "rename");
  if (by_rename) CountCall();
  return real(oldpath, newpath);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "renameat2");
  if (by_rename) CountCall();
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

static int OpenCounts(const char* path) {
  if (!by_open || path == NULL) return 0;
  if (open_suffix == NULL) return 1;
  size_t n = strlen(path), m = strlen(open_suffix);
  return n >= m && strcmp(path + n - m, open_suffix) == 0;
}

/* The mode is there only for a call that may create. */
static mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? (mode_t)va_arg(args, unsigned int)
             : 0;
}

static int OpenAndCount(const char* symbol, int (**real)(const char*, int, ...), const char* path,
                        int flags, mode_t mode) {
  if (*real == NULL) *(void**)real = dlsym(RTLD_NEXT, symbol);
  if (OpenCounts(path)) CountCall();
  return (*real)(path, flags, mode);
}

int open(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAndCount("open", &real, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAndCount("open64", &real, path, flags, mode);
}

int clock_gettime(clockid_t clock, struct timespec* ts) {
  if (real_clock_gettime == NULL) *(void**)&real_clock_gettime = dlsym(RTLD_NEXT, "clock_gettime");
  int result = real_clock_gettime(clock, ts);
  long ahead = clock_ahead_ms;
  if (result == 0 && (clock == CLOCK_MONOTONIC || (wall_ahead && clock == CLOCK_REALTIME)) &&
      ahead != 0) {
    ts->tv_sec += ahead / 1000;
    ts->tv_nsec += (ahead % 1000) * 1000000L;
    if (ts->tv_nsec >= 1000000000L) {
      ts->tv_nsec -= 1000000000L;
      ++ts->tv_sec;
    }
  }
  return result;
}
