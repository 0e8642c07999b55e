// A scratch directory for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

class TempDir {
 public:
  // In memory (tmpfs, where there is one with room for tests) or on the
  // disk that the system's temporary files go to. The runs here test what
  // the program does, not how fast a disk is: in memory a busy disk cannot
  // stall them (a flush costs nothing there, all else is the same). Files
  // of gigabytes go on the disk.
  enum class Storage { kMemory, kDisk };
  explicit TempDir(Storage storage = Storage::kMemory);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes `content` to `name` (relative to the directory), making parents.
  void Write(std::string_view name, std::string_view content) const;
  // The content of `name`; empty when it does not exist.
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  // The names of the regular files directly in `sub` (relative), sorted.
  std::string ListFiles(std::string_view sub = "") const;

 private:
  std::filesystem::path path_;
};
