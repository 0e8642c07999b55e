/* Loaded before libfiu's POSIX preload library: makes the N-th call that
 * passes one libfiu failure point fail with a chosen errno.
 *   MORVEX_FAIL_POINT  the libfiu point, e.g. posix/io/rw/read
 *   MORVEX_FAIL_NTH    which call fails, from 1
 *   MORVEX_FAIL_ERRNO  the errno it fails with
 *   MORVEX_FAIL_COUNT_FILE  where the number of calls seen so far is kept
 * MORVEX_FAIL_LSEEK_END=1 makes every lseek to the end of a file opened for
 * reading and writing (an output bag) fail with EIO instead; libfiu has no
 * point for lseek. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fiu-control.h>
#include <fiu.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static long fail_at;
static long calls;
static int count_fd = -1;

static int count_calls(const char* name, int* failnum, void** failinfo, unsigned int* flags) {
  (void)name;
  (void)failnum;
  (void)failinfo;
  (void)flags;
  ++calls;
  if (count_fd >= 0) {
    /* The program ends with _exit, so the count is kept as it goes; the raw
     * system call passes by the wrappers that count. */
    char text[24];
    int n = snprintf(text, sizeof text, "%20ld\n", calls);
    syscall(SYS_pwrite64, count_fd, text, (size_t)n, (off_t)0);
  }
  return calls == fail_at;
}

__attribute__((constructor)) static void setup(void) {
  const char* point = getenv("MORVEX_FAIL_POINT");
  const char* nth = getenv("MORVEX_FAIL_NTH");
  const char* err = getenv("MORVEX_FAIL_ERRNO");
  if (point == NULL || nth == NULL) return;
  fail_at = atol(nth);
  const char* count_file = getenv("MORVEX_FAIL_COUNT_FILE");
  if (count_file != NULL)
    count_fd = open(count_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  fiu_init(0);
  fiu_enable_external(point, 1, (void*)(long)(err ? atol(err) : EIO), 0, count_calls);
}

off_t lseek(int fd, off_t offset, int whence) {
  static off_t (*real)(int, off_t, int);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "lseek");
  const char* fail = getenv("MORVEX_FAIL_LSEEK_END");
  if (fail != NULL && whence == SEEK_END && offset == 0 &&
      (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) {
    errno = EIO;
    return -1;
  }
  return real(fd, offset, whence);
}
