#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "filehandle/file_handle.h"
#include "tests/support/temp_dir.h"

namespace {

// Why an open gave -1: a lock that another open holds is told from every
// other refusal, so that the caller can leave a held bag to its holder.
TEST(OpenFailure, ALockHeldElsewhereIsToldFromOtherRefusals) {
  TempDir dir;
  auto name = [&](const char* n) { return PString((dir / n).string()); };
  dir.Write("held.bag", "x");
  dir.Write("free.bag", "x");
  dir.Write("ro.bag", "x");
  chmod((dir / "ro.bag").c_str(), 0444);
  std::filesystem::create_directory(dir / "sub.bag");
  int holder = open((dir / "held.bag").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  struct stat held;
  ASSERT_EQ(fstat(holder, &held), 0);

  const struct {
    const char* name;
    std::uint8_t mode;
    OpenFailure failure;
  } cases[] = {
      {"held.bag", kOpenReadDenyAll, OpenFailure::kHeld},
      {"held.bag", kOpenReadWriteDenyAll, OpenFailure::kHeld},
      {"free.bag", kOpenReadDenyAll, OpenFailure::kNone},
      {"missing.bag", kOpenReadDenyAll, OpenFailure::kGone},
      {"ro.bag", kOpenReadWriteDenyAll, OpenFailure::kOther},
      {"sub.bag", kOpenReadDenyAll, OpenFailure::kOther},
  };
  for (const auto& c : cases) {
    OpenFailure failure = OpenFailure::kNone;
    FileId id;
    FileHandle h = FileOpen(name(c.name), c.mode, &id, &failure);
    EXPECT_EQ(failure, c.failure) << c.name;
    EXPECT_EQ(h != -1, c.failure == OpenFailure::kNone) << c.name;
    if (c.failure == OpenFailure::kHeld) {
      EXPECT_EQ(id.ino, static_cast<std::uint64_t>(held.st_ino)) << "the held file is named";
    }
    if (h != -1) FileClose(h);
  }

  // A file that lost its last name before its lock was had counts as held:
  // its holder erased it. (The descriptor's link in /proc opens it again.)
  dir.Write("gone.bag", "x");
  int gone = open((dir / "gone.bag").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(unlink((dir / "gone.bag").c_str()), 0);
  OpenFailure failure = OpenFailure::kNone;
  PString link(("/proc/self/fd/" + std::to_string(gone)).c_str());
  EXPECT_EQ(FileOpen(link, kOpenReadDenyAll, nullptr, &failure), -1);
  EXPECT_EQ(failure, OpenFailure::kHeld);
  close(gone);

  EXPECT_EQ(FileCreateNew(name("free.bag"), nullptr, &failure), -1);
  EXPECT_EQ(failure, OpenFailure::kExists);
  FileHandle h = FileCreateNew(name("new.bag"), nullptr, &failure);
  EXPECT_NE(h, -1);
  EXPECT_EQ(failure, OpenFailure::kNone);
  FileClose(h);
  close(holder);
}

}  // namespace
