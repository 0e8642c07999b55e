#include "filehandle/scratch_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

// Either way the file is made, it can be written and read back, and the
// directory holds no name of it.
TEST(ScratchFile, HasNoNameInItsDirectory) {
  for (auto create : {FileCreateUnnamed, FileCreateUnlinked}) {
    TempDir dir;
    FileHandle h = create(PString(dir.path().string()));
    ASSERT_GE(h, 0);
    EXPECT_EQ(FileWrite(h, "hello", 5), 5);
    EXPECT_EQ(FileSeek(h, kSeekFromStart, 0), 0);
    char back[5] = {};
    EXPECT_EQ(FileRead(h, back, 5), 5);
    EXPECT_EQ(std::string(back, 5), "hello");
    EXPECT_EQ(FileSize(h), 5);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    FileOffset available = 0, size = 0;
    EXPECT_TRUE(FileSystemSpace(h, &available, &size));
    EXPECT_GT(available, 0);
    EXPECT_GE(size, available);
    FileClose(h);
  }
}

TEST(ScratchFile, NoneWhereNoFileCanBeMade) {
  TempDir dir;
  PString missing((dir / "missing").string());
  EXPECT_EQ(FileCreateUnnamed(missing), -1);
  EXPECT_EQ(FileCreateUnlinked(missing), -1);
  EXPECT_EQ(FileCreateUnnamed(PString()), -1);
}

}  // namespace
