/*
 * Copies the program and the pause library into a directory that other users can search, and
 * builds the shell line that gives up root for uid 65534 before starting the program's copy. The
 * constructor makes both copies, so Shell only has to join their paths into text.
 */
#include "tests/support/as_nobody.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/run_morvex.h"

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kOpenToAll = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;

// A copy of `from` in `dir` that all may read and run.
fs::path CopyOpenToAll(const fs::path& from, const fs::path& dir) {
  fs::path to = dir / from.filename();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, kOpenToAll);
  return to;
}

}  // namespace

AsNobody::AsNobody() : copies_(TempDir::Storage::kDisk) {
  fs::permissions(copies_.path(), kOpenToAll);
  binary_ = CopyOpenToAll(MORVEX_BINARY, copies_.path());
  pause_lib_ = CopyOpenToAll(MORVEX_PAUSE_LIB, copies_.path());
}

std::string AsNobody::WhyNot() {
  if (geteuid() != 0) return "needs root to run as another user";
  if (std::system("setpriv --version >/dev/null 2>&1") != 0) return "no setpriv";
  return {};
}

std::string AsNobody::Shell() const {
  // sed swaps the build's library path inside LD_PRELOAD and leaves the other entries as they are;
  // with | as its delimiter the slashes in the paths need no escaping.
  return std::string("LD_PRELOAD=\"$(printf %s \"$LD_PRELOAD\" | sed 's|") + MORVEX_PAUSE_LIB +
         "|" + pause_lib_.string() + "|g')\" && export LD_PRELOAD && " +
         "exec setpriv --reuid=65534 --regid=65534 --clear-groups " + ShellQuote(binary_.string()) +
         " \"$@\"";
}

void BagsOfAnotherUser(const TempDir& dir, std::initializer_list<const char*> bags) {
  for (const char* p : {"", "in"}) ASSERT_EQ(chown((dir / p).c_str(), 65534, 65534), 0) << p;
  chmod(dir.path().c_str(), 0755);
  // Linux grants a lease only to a file's owner or a holder of CAP_LEASE, so root's ownership
  // denies uid 65534 the lease even though mode 0666 lets it write.
  for (const char* bag : bags) chmod((dir / bag).c_str(), 0666);
}
