// Runs of the program as the user nobody (uid 65534), for tests of what
// another user may do. Nobody must reach the program and the pause library:
// the build's own may lie under a directory closed to other users (a clone
// under a home directory of mode 0700, or in a directory that `mktemp -d`
// made), so copies of them are made in a directory that all may search.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

#include "tests/support/temp_dir.h"

class AsNobody {
 public:
  AsNobody();

  // Why this machine can't run the program as nobody (not root, or no
  // setpriv); empty when it can.
  static std::string WhyNot();

  // The line for RunOptions::shell that runs the copy of the program as
  // nobody, its preload naming the copy of the pause library.
  std::string Shell() const;

 private:
  TempDir copies_;
  std::filesystem::path binary_;
  std::filesystem::path pause_lib_;
};

// For a run as nobody: the test's directory and its in/ become nobody's, and
// the bags stay root's, writable by all: nobody may write them, not lease
// them. Fails the test (ASSERT) when the directories can't be given away.
void BagsOfAnotherUser(const TempDir& dir, std::initializer_list<const char*> bags);
