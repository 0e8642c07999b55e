#include "platform/dir_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos_name.h"
#include "platform/dos_path.h"

FindRecord DirEntry;
std::uint16_t SearchStatus = 18;

namespace {

constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kPathNotFound = 3;
constexpr std::uint16_t kNoMoreFiles = 18;

// A file name of DOS form is at most 12 bytes; a directory part must leave
// room for one within a PString.
constexpr std::size_t kMaxFoundName = 12;

struct SearchState {
  std::string dir;  // system form of the directory, "." for the current one
  std::uint16_t attributes = 0;
  std::vector<std::string> names;  // matching names, sorted
  std::size_t next = 0;
};

SearchState Search;

// Names that DOS could not hold, or that would name another file once the
// path is turned into its system form, are never candidates.
bool IsCandidateName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFoundName) return false;
  // A leading dot makes a name hidden (and "." and ".." are not files); such
  // a name has no DOS form either, so no attribute mask brings it in.
  if (name[0] == '.') return false;
  return name.find_first_of("\\:") == std::string_view::npos;
}

// Reports the next listed entry that still is what the mask asks for.
void Step() {
  while (Search.next < Search.names.size()) {
    const std::string& name = Search.names[Search.next++];
    std::string path = Search.dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;  // gone since the listing
    bool is_dir = S_ISDIR(st.st_mode);
    if (is_dir && !(Search.attributes & kAttrDirectory)) continue;
    if (!is_dir && !S_ISREG(st.st_mode)) continue;  // FIFO, socket, device
    DirEntry.FoundName.Assign(name);
    SearchStatus = 0;
    return;
  }
  Search.names.clear();
  SearchStatus = kNoMoreFiles;
}

}  // namespace

void SearchFirst(const PString& pattern, std::uint16_t attributes) {
  Search = SearchState();
  Search.attributes = attributes;
  SearchStatus = kFileNotFound;

  PString dir_part = DirectoryPart(pattern);
  std::string_view name_pattern = pattern.view().substr(dir_part.size());
  if (dir_part.size() + kMaxFoundName > PString::kMax || HasStrayColon(dir_part.view())) return;
  std::optional<DosName11> wanted = ExpandPattern(name_pattern);
  if (!wanted) return;

  char sys_dir[256];
  ToSystemPath(dir_part.view(), sys_dir);
  Search.dir = sys_dir[0] == 0 ? "." : sys_dir;
  if (Search.dir.size() > 1 && Search.dir.back() == '/') Search.dir.pop_back();

  // A directory that is not there is a path not found; one that is there
  // but can't be listed (no read permission, an I/O error, also in the
  // middle of the listing) is refused.
  DIR* d = opendir(Search.dir.c_str());
  if (d == nullptr) {
    SearchStatus = errno == ENOENT || errno == ENOTDIR ? kPathNotFound : kSearchAccessDenied;
    return;
  }
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (!IsCandidateName(name)) continue;
    std::optional<DosName11> expanded = ExpandEntryName(name);
    if (expanded && DosNameMatches(*wanted, *expanded)) Search.names.emplace_back(name);
  }
  bool listed = errno == 0;
  closedir(d);
  if (!listed) {
    Search.names.clear();
    SearchStatus = kSearchAccessDenied;
    return;
  }
  std::sort(Search.names.begin(), Search.names.end());
  Step();
  if (SearchStatus != 0) SearchStatus = kFileNotFound;
}

void SearchNext() { Step(); }
