// A preload library for bench/compare that leaves out one piece of morvex's
// work at a time, so that the cost of each can be measured on the binary as
// it stands. MORVEX_ABLATE is a comma-separated list of:
//
//   digest      the digest of the bytes split does nothing (XXH3 update, either entry point)
//   rename      the erase gets no atomic move aside (renameat2 fails with
//               ENOSYS), so it looks and then unlinks
//   generation  no inode generation (FS_IOC_GETVERSION fails with ENOTTY)
//   dirsync     an fsync of a directory does nothing
//   insync      an fsync of a directory other than the working directory
//               (where the output bags are) does nothing: the input
//               directory's after the erases
//   ownlock     the look at an output bag's name before its open (is it a
//               bag this run holds?) answers "no such file" without asking
//               the system: `stat` of a name ending in ".Bag". The run is
//               the same only where no output bag is a bag of the run, as in
//               bench/compare's workloads
//
// Only for measuring: with any of these the program is not what ships.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Ablated(const char* what) {
  const char* list = getenv("MORVEX_ABLATE");
  if (list == NULL) return 0;
  size_t n = strlen(what);
  for (const char* p = list; (p = strstr(p, what)) != NULL; p += n) {
    if ((p == list || p[-1] == ',') && (p[n] == 0 || p[n] == ',')) return 1;
  }
  return 0;
}

typedef int XXH_errorcode;
typedef XXH_errorcode (*UpdateFn)(void*, const void*, size_t);
static XXH_errorcode Update(UpdateFn* real, const char* name, void* state, const void* input,
                            size_t length) {
  if (Ablated("digest")) return 0;
  if (*real == NULL) *real = (UpdateFn)dlsym(RTLD_NEXT, name);
  return (*real)(state, input, length);
}
XXH_errorcode XXH3_64bits_update(void* state, const void* input, size_t length) {
  static UpdateFn real;
  return Update(&real, __func__, state, input, length);
}
// The entry point that picks the processor's vector unit (x86-64).
XXH_errorcode XXH3_64bits_update_dispatch(void* state, const void* input, size_t length) {
  static UpdateFn real;
  return Update(&real, __func__, state, input, length);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (Ablated("rename")) {
    errno = ENOSYS;
    return -1;
  }
  if (real == NULL)
    real = (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, __func__);
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

int ioctl(int fd, unsigned long request, ...) {
  static int (*real)(int, unsigned long, ...);
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (request == FS_IOC_GETVERSION && Ablated("generation")) {
    errno = ENOTTY;
    return -1;
  }
  if (real == NULL) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, __func__);
  return real(fd, request, arg);
}

int fsync(int fd) {
  static int (*real)(int);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    struct stat here;
    if (Ablated("dirsync")) return 0;
    if (Ablated("insync") && stat(".", &here) == 0 &&
        (here.st_dev != st.st_dev || here.st_ino != st.st_ino)) {
      return 0;
    }
  }
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, __func__);
  return real(fd);
}

int stat(const char* restrict path, struct stat* restrict buf) {
  static int (*real)(const char* restrict, struct stat* restrict);
  size_t n = strlen(path);
  if (n > 4 && strcmp(path + n - 4, ".Bag") == 0 && Ablated("ownlock")) {
    errno = ENOENT;
    return -1;
  }
  if (real == NULL)
    real = (int (*)(const char* restrict, struct stat* restrict))dlsym(RTLD_NEXT, __func__);
  return real(path, buf);
}
