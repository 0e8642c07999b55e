#include "filehandle/record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "filehandle/file_erase.h"

namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool SyncDirectory() {
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool ok = fsync(dir) == 0;
  close(dir);
  return ok;
}

}  // namespace

std::vector<RecordName> ListRecords() {
  std::vector<RecordName> records;
  DIR* d = opendir(".");
  if (d == nullptr) return records;
  const std::string own = std::string(kRecordPrefix) + FileRunTag();
  while (struct dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry.substr(0, kRecordPrefix.size()) != kRecordPrefix || entry == own) continue;
    records.push_back({std::string(entry), FileRunTagGone(entry.substr(kRecordPrefix.size()))});
  }
  closedir(d);
  return records;
}

bool ListOutputBags(std::vector<OutputBagEntry>* bags) {
  constexpr std::string_view kSuffix = ".Bag";
  bags->clear();
  DIR* d = opendir(".");
  if (d == nullptr) return false;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name.size() <= kSuffix.size() || name.size() > 8 + kSuffix.size() ||
        name.substr(name.size() - kSuffix.size()) != kSuffix || name[0] == '.') {
      continue;
    }
    OutputBagEntry bag;
    FileFacts facts;
    if (!FileRegularFacts(e->d_name, &bag.file, &facts)) continue;
    bag.name = std::string(name);
    bag.size = facts.size;
    bags->push_back(bag);
  }
  const bool whole = errno == 0;
  closedir(d);
  return whole;
}

bool FindInCurrentDirectory(const FileIdentity& file, std::string* name) {
  DIR* d = opendir(".");
  if (d == nullptr) return false;
  bool found = false;
  while (struct dirent* e = readdir(d)) {
    FileIdentity seen;
    FileFacts facts;
    if (FileRegularFacts(e->d_name, &seen, &facts) && SameFile(seen, file)) {
      *name = e->d_name;
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

bool RecordFile::Open() {
  if (fd_ != -1) return true;
  name_ = std::string(kRecordPrefix) + FileRunTag();
  // Another run reads it and appends its claims to it.
  fd_ = ::open(name_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  return fd_ != -1;
}

bool RecordFile::Append(std::string_view bytes) { return fd_ != -1 && WriteAll(fd_, bytes); }

bool RecordFile::Sync() {
  if (fd_ == -1) return false;
  int r;
  do {
    r = fdatasync(fd_);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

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
  int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && fdatasync(fd) == 0;
  close(fd);
  return ok;
}

int TakeRecord(const std::string& name) {
  int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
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
  const bool ok = unlink(name.c_str()) == 0 && SyncDirectory();
  close(handle);
  return ok;
}
