/*
 * Splits a typed path after its last separator and rewrites paths for the system. One drive test
 * serves both the stray-colon check and the conversion, so the two agree on what a drive is.
 */
#include "platform/dos_path.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

bool HasDrive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  char d = path[0];
  return (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
}

}  // namespace

PString DirectoryPart(const PString& path) {
  std::string_view v = path.view();
  for (std::size_t i = v.size(); i > 0; --i) {
    if (IsSeparator(v[i - 1])) return PString(v.substr(0, i));
  }
  return PString();
}

bool HasStrayColon(std::string_view dir) {
  if (dir.empty() || dir.back() != ':') return false;
  return !(dir.size() == 2 && HasDrive(dir));
}

void ToSystemPath(std::string_view path, char (&out)[256]) {
  if (HasDrive(path)) path.remove_prefix(2);
  // Leaves the last of the 256 bytes for the terminator: `n` ends at 255 at most.
  if (path.size() > 255) path = path.substr(0, 255);
  std::size_t n = 0;
  for (char c : path) {
    if (c == 0) break;  // a zero byte ends the name for the system
    out[n++] = c == '\\' ? '/' : c;
  }
  out[n] = 0;
}
