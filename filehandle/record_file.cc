/*
 * Keeps each run's record as a file in the current directory and lets other runs find, read,
 * extend and retire it. A run's own record lives in RecordFile, whose descriptor stays open from
 * Open to Remove; without it, appending, syncing and emptying give false. Other runs' records are
 * reached by name, relative to the working directory, which must therefore stay the same between
 * calls. A repair holds the lock from TakeRecord until DropRecord closes the handle.
 */
#include "filehandle/record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "filehandle/file_erase.h"

namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part: if 4 of 10 bytes go out, the next turn offers the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Calls `each` with the name of every entry of the current directory until
// it gives false; false when the directory can't be listed whole.
bool EachEntry(const std::function<bool(const char* name)>& each) {
  DIR* d = opendir(".");
  if (d == nullptr) return false;
  for (;;) {
    // readdir gives null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each read.
    errno = 0;
    struct dirent* e = readdir(d);
    if (e == nullptr || !each(e->d_name)) break;
  }
  const bool whole = errno == 0;
  closedir(d);
  return whole;
}

}  // namespace

std::vector<RecordName> ListRecords() {
  std::vector<RecordName> records;
  const std::string own = std::string(kRecordPrefix) + FileRunTag();
  EachEntry([&](std::string_view entry) {
    if (entry.substr(0, kRecordPrefix.size()) == kRecordPrefix && entry != own) {
      records.push_back({std::string(entry), FileRunTagGone(entry.substr(kRecordPrefix.size()))});
    }
    return true;
  });
  return records;
}

bool ListOutputBags(std::vector<OutputBagEntry>* bags) {
  constexpr std::string_view kSuffix = ".Bag";
  bags->clear();
  return EachEntry([&](const char* entry) {
    std::string_view name = entry;
    // Lengths 5 to 12 pass: "a.Bag" and "abcdefgh.Bag" do, ".Bag" alone does not. The length test
    // comes first, so the subtraction can't wrap.
    if (name.size() <= kSuffix.size() || name.size() > 8 + kSuffix.size() ||
        name.substr(name.size() - kSuffix.size()) != kSuffix || name[0] == '.') {
      return true;
    }
    OutputBagEntry bag;
    FileFacts facts;
    if (FileRegularFacts(entry, &bag.file, &facts)) {
      bag.name = std::string(name);
      bag.size = facts.size;
      bags->push_back(bag);
    }
    return true;
  });
}

bool FindInCurrentDirectory(const FileIdentity& file, std::string* name) {
  bool found = false;
  EachEntry([&](const char* entry) {
    FileIdentity seen;
    FileFacts facts;
    found = FileRegularFacts(entry, &seen, &facts) && SameFile(seen, file);
    if (found) *name = entry;
    return !found;
  });
  return found;
}

bool RecordFile::Open() {
  // Opening again would truncate what is already recorded.
  if (fd_ != -1) return true;
  name_ = std::string(kRecordPrefix) + FileRunTag();
  // Another run reads it and appends its claims to it.
  fd_ = ::open(name_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  return fd_ != -1;
}

bool RecordFile::Append(std::string_view bytes) { return fd_ != -1 && WriteAll(fd_, bytes); }

bool RecordFile::Sync() { return fd_ != -1 && FileFlush(fd_); }

// With O_APPEND the next write starts at the new end, offset 0, and leaves no hole.
bool RecordFile::Empty() { return fd_ != -1 && ftruncate(fd_, 0) == 0; }

void RecordFile::Remove() {
  if (fd_ == -1) return;
  unlink(name_.c_str());
  close(fd_);
  fd_ = -1;
}

bool ReadRecord(const std::string& name, std::string* text) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

bool AppendToRecord(const std::string& name, std::string_view bytes) {
  // Without O_CREAT, a record already removed is not made anew.
  int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && FileFlush(fd);
  close(fd);
  return ok;
}

int TakeRecord(const std::string& name) {
  int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  // The lock lasts as long as the returned handle stays open; LOCK_NB gives up at once instead of
  // waiting.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  // Another repair may have removed it between the open and the lock.
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool DropRecord(const std::string& name, int handle) {
  // The name goes while the lock is still held. The handle is closed even on failure, so the
  // caller must not use it again.
  const bool ok = unlink(name.c_str()) == 0 && FileFlushDirectory(PString("."), handle);
  close(handle);
  return ok;
}
