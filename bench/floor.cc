// The floor of the splitting job: the system calls of morvex's copy loop per
// article, on article boundaries and names found beforehand, with no
// searching, naming or screen.
//
//   morvex_floor index BAG INDEX      write the articles' offsets, lengths and names
//   morvex_floor run [--platform] [--no-flush] INDEX BAG [INDEX BAG ...]
//
// "run" does, per article, the end-of-file test (four seeks), the read of
// 32768 bytes from the article's first byte, the open (or create) of the
// output bag, the seek to its end, the writes (32000-byte chunks with refills
// for long articles), the close and the seek of the input; then per bag the
// flush of every output bag it wrote and of the directory, and the erase.
// --platform adds the lock and status call of each open, as morvex makes
// them for its sharing and read-only rules.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Entry {
  long long offset;
  long long length;
  std::string name;
};

std::string Initials(std::string_view group, std::size_t max_len) {
  std::string name;
  std::size_t at = 0;
  while (at < group.size() && name.size() < max_len) {
    name += group[at];
    std::size_t dot = group.find('.', at + 1);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return name;
}

int Index(const char* bag_path, const char* index_path) {
  std::ifstream in(bag_path, std::ios::binary);
  std::string bag((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream out(index_path);
  std::size_t start = 0;
  while (start < bag.size()) {
    std::size_t next = bag.find("#! rnews", start + 1);
    std::size_t end = next == std::string::npos ? bag.size() : next;
    std::size_t h = bag.find("Newsgroups: ", start);
    std::size_t v = h + 12;
    std::size_t stop = bag.find_first_of(" ,\t\r\n", v);
    out << start << ' ' << (end - start) << ' '
        << Initials(std::string_view(bag).substr(v, stop - v), 3) << '\n';
    start = end;
  }
  return 0;
}

bool AtEof(int fd) {
  off_t pos = lseek(fd, 0, SEEK_CUR);
  lseek(fd, 0, SEEK_END);
  off_t size = lseek(fd, 0, SEEK_CUR);
  lseek(fd, pos, SEEK_SET);
  return pos >= size;
}

int Run(bool platform, bool flush, const char* index_path, const char* bag_path) {
  std::vector<Entry> entries;
  {
    std::ifstream in(index_path);
    Entry e;
    while (in >> e.offset >> e.length >> e.name) entries.push_back(e);
  }
  static char buffer[32768];
  int in = open(bag_path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  if (platform) {
    flock(in, LOCK_EX | LOCK_NB);
    struct stat st;
    fstat(in, &st);
  }
  std::set<std::string> written;
  std::size_t i = 0;
  while (!AtEof(in) && i < entries.size()) {
    const Entry& e = entries[i++];
    ssize_t got = read(in, buffer, sizeof buffer);
    std::string name = e.name + ".Bag";
    int out = open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (out < 0) {
      out = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } else {
      lseek(out, 0, SEEK_END);
    }
    if (platform) {
      flock(out, LOCK_EX | LOCK_NB);
      struct stat st;
      fstat(out, &st);
    }
    written.insert(name);
    long long left = e.length;
    // As morvex copies: while the buffer is full and holds no whole
    // next marker, a 32000-byte chunk and a refill behind the 768 carried.
    while (got == 32768 && left > 32760) {
      if (write(out, buffer, 32000) != 32000) return 1;
      left -= 32000;
      std::memmove(buffer, buffer + 32000, 768);
      got = 768 + read(in, buffer + 768, 32000);
    }
    if (write(out, buffer, static_cast<std::size_t>(left)) != left) return 1;
    close(out);
    lseek(in, e.offset + e.length, SEEK_SET);
  }
  close(in);
  if (flush) {
    for (const auto& name : written) {
      int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
      fdatasync(fd);
      close(fd);
    }
    int dir = open(".", O_RDONLY | O_CLOEXEC);
    fdatasync(dir);
    close(dir);
  }
  int victim = open(bag_path, O_RDONLY | O_CLOEXEC);
  if (platform) {
    flock(victim, LOCK_EX | LOCK_NB);
    struct stat st;
    fstat(victim, &st);
  }
  unlink(bag_path);
  close(victim);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && !std::strcmp(argv[1], "index")) return Index(argv[2], argv[3]);
  if (argc >= 4 && !std::strcmp(argv[1], "run")) {
    bool platform = false, flush = true;
    int i = 2;
    for (; i < argc && argv[i][0] == '-'; ++i) {
      if (!std::strcmp(argv[i], "--platform")) platform = true;
      if (!std::strcmp(argv[i], "--no-flush")) flush = false;
    }
    for (; i + 1 < argc; i += 2) {
      if (Run(platform, flush, argv[i], argv[i + 1]) != 0) return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: %s index BAG INDEX | run [--platform] [--no-flush] INDEX BAG...\n",
               argv[0]);
  return 2;
}
