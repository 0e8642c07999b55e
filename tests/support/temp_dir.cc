/*
 * Makes a directory with a unique name, in memory when there is room and otherwise among the
 * system's temporary files, and removes it with its content at the end. The constructor settles
 * the path once, and the file helpers take their names relative to it.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A memory file system with room for many tests at once, or nothing.
fs::path MemoryRoot() {
  constexpr double kRoom = 1 << 30;
  struct statvfs st;
  if (statvfs("/dev/shm", &st) != 0) return {};
  // Counts the blocks open to ordinary users: 262144 blocks of 4096 bytes make exactly the 1 GiB
  // asked for, which is enough.
  double room = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
  return room >= kRoom ? fs::path("/dev/shm") : fs::path();
}

}  // namespace

TempDir::TempDir(Storage storage) {
  fs::path root = storage == Storage::kMemory ? MemoryRoot() : fs::path();
  if (root.empty()) root = fs::temp_directory_path();
  std::string base = (root / "morvex-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so base holds the real name afterwards.
  if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = base;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only bags and directories must be writable again to be removed
  // by a user that is not root.
  for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::end(it); it.increment(ec)) {
    // A directory is visited before its content, so it gets these rights before increment has to
    // open it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // Errors go into ec, since a destructor must not throw.
  fs::remove_all(path_, ec);
}

void TempDir::Write(std::string_view name, std::string_view content) const {
  fs::path p = path_ / name;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempDir::Read(std::string_view name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  std::ostringstream s;
  // A missing or empty file gives no characters, and the result is then an empty string.
  s << in.rdbuf();
  return s.str();
}

bool TempDir::Exists(std::string_view name) const { return fs::exists(path_ / name); }

std::string TempDir::ListFiles(std::string_view sub) const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_ / sub)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  // Directory order is unspecified; sorting gives tests a fixed text, such as "a b" for the files
  // b and a.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : " ") + n;
  return joined;
}
