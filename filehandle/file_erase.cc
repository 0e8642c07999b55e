#include "filehandle/file_erase.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "filehandle/shared_fs.h"
#include "platform/dos_name.h"
#include "platform/dos_path.h"

namespace {

constexpr std::string_view kMark = ".morvex-";
constexpr std::size_t kPathMax = 512;

// Who this run is, as the hidden names tell it.
struct RunTag {
  char boot[33] = "0";  // the boot id without its dashes
  unsigned long long pid_ns = 0;
  long pid = 0;
  unsigned long long start = 0;  // clock ticks after boot; 0: unknown
};

// Reads the first line of a small file; false when it can't.
bool ReadLine(const char* path, char* out, std::size_t size) {
  FILE* f = fopen(path, "re");
  if (f == nullptr) return false;
  bool ok = fgets(out, static_cast<int>(size), f) != nullptr;
  fclose(f);
  return ok;
}

// The start time of process `pid` (field 22 of its stat, after the command
// name in parentheses, which may itself hold blanks and parentheses); 0 when
// there is no such process or it can't be read.
unsigned long long StartOf(long pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  char line[1024];
  if (!ReadLine(path, line, sizeof line)) return 0;
  const char* p = strrchr(line, ')');
  if (p == nullptr) return 0;
  // From the blank before field 3 to the blank before field 22.
  ++p;
  for (int field = 3; field < 22; ++field) {
    p = strchr(p + 1, ' ');
    if (p == nullptr) return 0;
  }
  return strtoull(p + 1, nullptr, 10);
}

unsigned long long PidNamespace() {
  char link[64] = {};
  if (readlink("/proc/self/ns/pid", link, sizeof link - 1) <= 0) return 0;
  const char* open = strchr(link, '[');
  return open != nullptr ? strtoull(open + 1, nullptr, 10) : 0;
}

RunTag Tag;
bool TagKnown = false;

// A child made by fork is another run, with a tag of its own.
void ForgetTag() { TagKnown = false; }

const RunTag& Me() {
  // Worked out once per process.
  if (TagKnown) return Tag;
  static const bool kWatchForks = pthread_atfork(nullptr, nullptr, ForgetTag) == 0;
  (void)kWatchForks;
  RunTag& tag = Tag;
  tag = RunTag();
  char id[64];
  if (ReadLine("/proc/sys/kernel/random/boot_id", id, sizeof id)) {
    std::size_t n = 0;
    for (const char* p = id; *p != 0 && n < 32; ++p) {
      if ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) tag.boot[n++] = *p;
    }
    tag.boot[n] = 0;
  }
  tag.pid_ns = PidNamespace();
  tag.pid = static_cast<long>(getpid());
  tag.start = StartOf(tag.pid);
  TagKnown = true;
  return tag;
}

// True unless the run that `tag` names is known to be gone: another boot,
// or in this boot and this pid namespace no process of that id that started
// at that time. Where that can't be known (no /proc, another namespace) the
// run is taken to be alive, and its names are left alone.
bool RunAlive(const RunTag& tag) {
  const RunTag& me = Me();
  if (me.boot[0] == '0' && me.boot[1] == 0) return true;
  if (strcmp(tag.boot, me.boot) != 0) return false;
  if (me.start == 0 || tag.pid_ns != me.pid_ns) return true;
  return StartOf(tag.pid) == tag.start;
}

// A field of digits as this program writes a number: decimal, no sign, no
// blank, no leading zero, within `most`.
bool TakeNumber(std::string_view* rest, unsigned long long most, unsigned long long* value) {
  std::size_t n = 0;
  while (n < rest->size() && (*rest)[n] >= '0' && (*rest)[n] <= '9') ++n;
  if (n == 0 || n > 20 || ((*rest)[0] == '0' && n > 1)) return false;
  unsigned long long v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned digit = static_cast<unsigned>((*rest)[i] - '0');
    if (v > (most - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  rest->remove_prefix(n);
  return true;
}

// The boot id as the tag holds it: 32 digits of lower-case hexadecimal, or
// "0" where it could not be read.
bool IsBootAsWritten(std::string_view boot) {
  if (boot == "0") return true;
  if (boot.size() != 32) return false;
  for (char c : boot) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Takes "<boot>-<ns>-<pid>-<start>" from the front of `rest` exactly as
// FileRunTag writes it; false for anything else.
bool TakeTag(std::string_view* rest, RunTag* tag) {
  std::size_t dash = rest->find('-');
  if (dash == std::string_view::npos || !IsBootAsWritten(rest->substr(0, dash))) return false;
  std::memcpy(tag->boot, rest->data(), dash);
  tag->boot[dash] = 0;
  rest->remove_prefix(dash);
  constexpr unsigned long long kAny = ~0ULL;
  unsigned long long pid = 0;
  const struct {
    unsigned long long most;
    unsigned long long* value;
  } fields[] = {
      {kAny, &tag->pid_ns}, {static_cast<unsigned long long>(LONG_MAX), &pid}, {kAny, &tag->start}};
  for (const auto& field : fields) {
    if (rest->empty() || (*rest)[0] != '-') return false;
    rest->remove_prefix(1);
    if (!TakeNumber(rest, field.most, field.value)) return false;
  }
  if (pid == 0) return false;
  tag->pid = static_cast<long>(pid);
  return true;
}

// Reads ".<name>.morvex-<boot>-<ns>-<pid>-<start>-<n>" exactly as AsideName
// writes it, for a <name> that the search can report (of DOS form); gives
// the length of <name>, or 0 for any other name, which is not this
// program's and is left alone.
std::size_t ParseAside(std::string_view entry, RunTag* tag) {
  if (entry.size() < 2 || entry[0] != '.') return 0;
  std::size_t mark = entry.rfind(kMark);
  if (mark == std::string_view::npos || mark < 2) return 0;
  if (!ExpandEntryName(entry.substr(1, mark - 1))) return 0;
  std::string_view rest = entry.substr(mark + kMark.size());
  unsigned long long seq = 0;
  if (!TakeTag(&rest, tag) || rest.empty() || rest[0] != '-') return 0;
  rest.remove_prefix(1);
  if (!TakeNumber(&rest, ~0ULL, &seq) || !rest.empty()) return 0;
  return mark - 1;
}

// This run's tag, as FileRunTag gives it.
void WriteTag(char (&out)[96]) {
  const RunTag& me = Me();
  snprintf(out, sizeof out, "%s-%llu-%ld-%llu", me.boot, me.pid_ns, me.pid, me.start);
}

}  // namespace

std::string FileRunTag() {
  char text[96];
  WriteTag(text);
  return text;
}

bool FileRunTagGone(std::string_view text) {
  RunTag tag;
  return TakeTag(&text, &tag) && text.empty() && !RunAlive(tag);
}

bool FileRunTagOfThisBoot(std::string_view text) {
  RunTag tag;
  const RunTag& me = Me();
  const bool known = !(me.boot[0] == '0' && me.boot[1] == 0);
  return known && TakeTag(&text, &tag) && text.empty() && strcmp(tag.boot, me.boot) == 0;
}

namespace {

// The hidden name beside `path` (a file in some directory) for this run.
bool AsideName(const char* path, char (&out)[kPathMax]) {
  static unsigned long long next = 0;
  char tag[96];
  WriteTag(tag);
  const char* slash = strrchr(path, '/');
  int dir_len = slash != nullptr ? static_cast<int>(slash - path + 1) : 0;
  const char* base = path + dir_len;
  int n = snprintf(out, sizeof out, "%.*s.%s.morvex-%s-%llu", dir_len, path, base, tag, next++);
  return n > 0 && static_cast<std::size_t>(n) < sizeof out;
}

bool MovesWithoutReplacing(int result) {
  return result == 0 || (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP);
}

// True when `path` names the held file and that file holds `split` bytes.
// The held file is open, so no other file can have its device and inode.
bool IsTheSplitFile(const char* path, FileHandle held, const FileIdentity& identity,
                    FileOffset split) {
  FileIdentity named;
  return FilePathIdentity(path, &named, false) && SameFile(named, identity) &&
         FileSize(held) == split;
}

enum class Outcome { kErased, kPutBack, kLeftAside, kChecked, kNone };

// A name that does not name the split file as it holds what was split:
// another file's (or the split file's, grown), left as it is; or none.
Outcome NotTheSplitFile(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 ? Outcome::kPutBack : Outcome::kNone;
}

// Puts `aside` back under `path` without replacing a file that took the
// name meanwhile: an atomic rename that never replaces, or where the file
// system has none or is `shared` (filehandle/shared_fs.h), a hard link
// (refused where the name exists) and the unlink of the hidden name. Only
// where neither is had is the name looked at and then renamed to. False
// (EEXIST) when the name is taken.
bool PutBack(int dir_fd, const char* aside, const char* path, bool shared) {
  if (!shared) {
    if (renameat2(dir_fd, aside, dir_fd, path, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  }
  if (linkat(dir_fd, aside, dir_fd, path, 0) == 0) {
    // Should the unlink fail, the hidden name is a second name of the file,
    // and a later run's put-back finds its name taken.
    unlinkat(dir_fd, aside, 0);
    return true;
  }
  if (errno == EEXIST) return false;
  struct stat st;
  if (fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return errno == ENOENT && renameat(dir_fd, aside, dir_fd, path) == 0;
}

// Where a lease does not see every writer (NFS, FUSE and the like), and
// where the file system refuses a rename that never replaces: the name is
// moved by a plain rename to this run's hidden name, which no other program
// uses, so that nothing is replaced; what was moved is then asked of the
// file system itself, past its cache of attributes, and unlinked only when
// it is the very file that was split, holding exactly what was split.
Outcome EraseThroughPlainRename(const char* path, const char* aside, const FileIdentity& identity,
                                FileOffset split, std::vector<std::string>* kept_aside) {
  if (rename(path, aside) != 0) return Outcome::kNone;  // gone already, or not ours to move
  FileIdentity moved;
  FileFacts facts;
  if (FilePathIdentitySynced(aside, &moved, &facts) && SameFile(moved, identity) &&
      facts.size == split) {
    if (kept_aside != nullptr) {
      kept_aside->emplace_back(aside);
      return Outcome::kChecked;
    }
    if (unlink(aside) == 0) return Outcome::kChecked;
  }
  return PutBack(AT_FDCWD, aside, path, true) ? Outcome::kPutBack : Outcome::kLeftAside;
}

Outcome EraseOne(const char* path, FileHandle held, const FileIdentity& identity, FileOffset split,
                 std::vector<std::string>* kept_aside) {
  char aside[kPathMax];
  if (!AsideName(path, aside)) return Outcome::kNone;
  if (PathDirOnSharedFs(path)) {
    return EraseThroughPlainRename(path, aside, identity, split, kept_aside);
  }
  // A file renamed over the name while the bag waited (a batcher's new
  // batch) is never moved: moved aside, it would leave the name free until
  // it was put back, and a feeder's open that makes the bag anew when it
  // finds none would take the name in that instant, leaving the batch under
  // the hidden name until a run finds the name free. Only a rename in the
  // microseconds between this look and the move still meets the put-back.
  if (!IsTheSplitFile(path, held, identity, split)) return NotTheSplitFile(path);
  int moved = renameat2(AT_FDCWD, path, AT_FDCWD, aside, RENAME_NOREPLACE);
  if (!MovesWithoutReplacing(moved)) {
    return EraseThroughPlainRename(path, aside, identity, split, kept_aside);
  }
  if (moved != 0) return Outcome::kNone;  // gone already, or not ours to move
  if (IsTheSplitFile(aside, held, identity, split)) {
    if (kept_aside != nullptr) {
      kept_aside->emplace_back(aside);
      return Outcome::kErased;
    }
    if (unlink(aside) == 0) return Outcome::kErased;
  }
  if (PutBack(AT_FDCWD, aside, path, false)) return Outcome::kPutBack;
  return Outcome::kLeftAside;
}

bool IsSymlink(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

EraseCount FileEraseNames(const PString* names, int count, FileHandle held,
                          const FileIdentity& identity, FileOffset split,
                          std::vector<std::string>* kept_aside) {
  EraseCount result;
  struct stat mine;
  if (count < 0 || fstat(held, &mine) != 0 || (mine.st_mode & S_IWUSR) == 0) return result;
  // However many names the search found for the file, each one is erased.
  struct Path {
    char path[256];
    bool link;
  };
  std::vector<Path> paths(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ToSystemPath(names[i].view(), paths[i].path);
    paths[i].link = paths[i].path[0] != 0 && IsSymlink(paths[i].path);
  }
  for (bool links : {true, false}) {
    for (int i = 0; i < count; ++i) {
      const Path& path = paths[static_cast<std::size_t>(i)];
      if (path.path[0] == 0 || path.link != links) continue;
      switch (EraseOne(path.path, held, identity, split, kept_aside)) {
        case Outcome::kErased:
          ++result.erased;
          break;
        case Outcome::kChecked:
          ++result.erased;
          ++result.checked;
          break;
        case Outcome::kPutBack:
          ++result.put_back;
          break;
        case Outcome::kLeftAside:
          ++result.left_aside;
          break;
        case Outcome::kNone:
          break;
      }
    }
  }
  return result;
}

bool FileDropAside(const std::string& aside, FileHandle held, const FileIdentity& identity,
                   FileOffset split) {
  return IsTheSplitFile(aside.c_str(), held, identity, split) && unlink(aside.c_str()) == 0;
}

bool FilePutBackAside(const std::string& aside) {
  const std::size_t slash = aside.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  RunTag tag;
  const std::size_t len = ParseAside(std::string_view(aside).substr(base), &tag);
  if (len == 0) return false;
  const std::string path = aside.substr(0, base) + aside.substr(base + 1, len);
  return PutBack(AT_FDCWD, aside.c_str(), path.c_str(), PathDirOnSharedFs(path.c_str()));
}

int FileRestoreAside(const PString& dir, int* kept) {
  if (kept != nullptr) *kept = 0;
  char sys[256];
  ToSystemPath(dir.view(), sys);
  int dir_fd = open(sys[0] == 0 ? "." : sys, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that is not there holds nothing to put back.
  if (dir_fd < 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
  DIR* d = fdopendir(dir_fd);
  if (d == nullptr) {
    close(dir_fd);
    return -1;
  }
  const bool shared = FileOnSharedFs(dir_fd);
  int restored = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (e == nullptr) {
      if (errno == 0) break;
      closedir(d);
      return -1;
    }
    RunTag tag;
    std::string_view entry = e->d_name;
    std::size_t len = ParseAside(entry, &tag);
    if (len == 0 || RunAlive(tag)) continue;
    char name[256];
    std::memcpy(name, entry.data() + 1, len);
    name[len] = 0;
    if (PutBack(dir_fd, e->d_name, name, shared)) {
      ++restored;
    } else if (errno == EEXIST && kept != nullptr) {
      ++*kept;
    }
  }
  closedir(d);
  return restored;
}
