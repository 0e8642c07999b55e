/* Loaded before libfiu's POSIX preload library: makes the N-th call that
 * passes one libfiu failure point fail with a chosen errno.
 *   MORVEX_FAIL_POINT  the libfiu point, e.g. posix/io/rw/read
 *   MORVEX_FAIL_NTH    which call fails, from 1
 *   MORVEX_FAIL_ERRNO  the errno it fails with
 * MORVEX_FAIL_LSEEK_END=1 makes every lseek to the end of a file opened for
 * reading and writing (an output bag) fail with EIO instead; libfiu has no
 * point for lseek.
 * MORVEX_SHORT_WRITES=1 makes every write of more than one byte to a regular
 * file transfer only its first half, as POSIX allows a write to do. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fiu-control.h>
#include <fiu.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static long fail_at;
static long calls;

static int count_calls(const char* name, int* failnum, void** failinfo, unsigned int* flags) {
  (void)name;
  (void)failnum;
  (void)failinfo;
  (void)flags;
  return ++calls == fail_at;
}

__attribute__((constructor)) static void setup(void) {
  const char* point = getenv("MORVEX_FAIL_POINT");
  const char* nth = getenv("MORVEX_FAIL_NTH");
  const char* err = getenv("MORVEX_FAIL_ERRNO");
  if (point == NULL || nth == NULL) return;
  fail_at = atol(nth);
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

ssize_t write(int fd, const void* buf, size_t count) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "write");
  struct stat st;
  if (count > 1 && getenv("MORVEX_SHORT_WRITES") != NULL && fstat(fd, &st) == 0 &&
      S_ISREG(st.st_mode)) {
    count /= 2;
  }
  return real(fd, buf, count);
}
