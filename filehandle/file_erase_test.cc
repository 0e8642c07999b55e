#include "filehandle/file_erase.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// What the test does right after a rename of the erase (the move aside or
// the put back) or instead of it: stands for another program acting in that
// instant.
std::function<void(const char* from, const char* to)> AfterRename;
// The same right before one: after the erase's look at the name.
std::function<void(const char* from, const char* to)> BeforeRename;
int RefuseRenameWith = 0;  // an errno the rename fails with, as on NFS
int Renames = 0;           // the renames tried

}  // namespace

// The erase's renames pass through here, so that the test can act between
// its steps.
extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) noexcept {
  using Real = int (*)(int, const char*, int, const char*, unsigned int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "renameat2"));
  ++Renames;
  if (BeforeRename) BeforeRename(oldpath, newpath);
  if (RefuseRenameWith != 0) {
    errno = RefuseRenameWith;
    return -1;
  }
  int result = real(olddirfd, oldpath, newdirfd, newpath, flags);
  int saved = errno;
  if (result == 0 && AfterRename) AfterRename(oldpath, newpath);
  errno = saved;
  return result;
}

namespace {

class FileEraseTest : public testing::Test {
 protected:
  void TearDown() override {
    AfterRename = nullptr;
    BeforeRename = nullptr;
    RefuseRenameWith = 0;
    if (held_ >= 0) close(held_);
  }
  PString Name(const char* name) { return PString((dir_ / name).string()); }
  // Opens the bag as the splitter does and notes what it holds.
  void Hold(const char* name) {
    held_ = FileOpen(Name(name), kOpenReadDenyAll);
    ASSERT_GE(held_, 0);
    ASSERT_TRUE(FileIdentityOf(held_, &identity_));
    split_ = FileSize(held_);
  }
  EraseCount Erase(std::initializer_list<const char*> names) {
    std::vector<PString> list;
    for (const char* n : names) list.push_back(Name(n));
    return FileEraseNames(list.data(), static_cast<int>(list.size()), held_, identity_, split_);
  }
  // Everything in the directory, hidden names included.
  std::string All() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string& n : names) all += (all.empty() ? "" : " ") + n;
    return all;
  }
  static bool IsAside(const std::string& name) {
    return name.rfind('.', 0) == 0 && name.find(".morvex-") != std::string::npos;
  }
  std::string AsideName() {
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      if (IsAside(e.path().filename().string())) return e.path().filename().string();
    }
    return "";
  }

  TempDir dir_;
  FileHandle held_ = -1;
  FileIdentity identity_;
  FileOffset split_ = 0;
};

TEST_F(FileEraseTest, TheSplitFileGoesUnderEveryNameAndNothingIsLeftAside) {
  dir_.Write("a.bag", "split");
  fs::create_hard_link(dir_ / "a.bag", dir_ / "h.bag");
  fs::create_symlink("a.bag", dir_ / "s.bag");
  dir_.Write("t.dat", "other");
  fs::create_symlink("t.dat", dir_ / "o.bag");
  Hold("a.bag");
  // The link comes last, but is looked at before the names it leads to go.
  EraseCount n = Erase({"a.bag", "h.bag", "o.bag", "missing.bag", "s.bag"});
  EXPECT_EQ(n.erased, 3);
  EXPECT_EQ(n.put_back, 1) << "the link to another file";
  EXPECT_EQ(n.left_aside, 0);
  EXPECT_EQ(n.checked, 0);
  EXPECT_EQ(All(), "o.bag t.dat");
}

// However many names the search found for the file, every one goes.
TEST_F(FileEraseTest, AFileWithManyNamesGoesUnderEachOfThem) {
  dir_.Write("a.bag", "split");
  std::vector<PString> names = {Name("a.bag")};
  for (int i = 0; i < 99; ++i) {
    std::string link = "h" + std::to_string(i) + ".bag";
    fs::create_hard_link(dir_ / "a.bag", dir_ / link);
    names.push_back(Name(link.c_str()));
  }
  Hold("a.bag");
  EraseCount n =
      FileEraseNames(names.data(), static_cast<int>(names.size()), held_, identity_, split_);
  EXPECT_EQ(n.erased, 100);
  EXPECT_EQ(All(), "");
}

TEST_F(FileEraseTest, AnotherFileUnderTheNameOrOneThatGrewIsPutBack) {
  dir_.Write("a.bag", "split");
  Hold("a.bag");
  dir_.Write("tmp.new", "fresh");
  ASSERT_EQ(rename((dir_ / "tmp.new").c_str(), (dir_ / "a.bag").c_str()), 0);
  Renames = 0;
  EraseCount n = Erase({"a.bag"});
  EXPECT_EQ(n.erased, 0);
  EXPECT_EQ(n.put_back, 1);
  // Not even moved: its name is never free for a moment.
  EXPECT_EQ(Renames, 0);
  EXPECT_EQ(All(), "a.bag");
  EXPECT_EQ(dir_.Read("a.bag"), "fresh");

  close(held_);
  Hold("a.bag");
  dir_.Write("b.bag", "x");
  {
    int w = open((dir_ / "a.bag").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_EQ(write(w, "+", 1), 1);
    close(w);
  }
  n = Erase({"a.bag"});
  EXPECT_EQ(n.erased, 0) << "it holds more than was split";
  EXPECT_EQ(n.put_back, 1);
  EXPECT_EQ(dir_.Read("a.bag"), "fresh+");
}

TEST_F(FileEraseTest, AReadOnlyFileKeepsItsNames) {
  dir_.Write("a.bag", "split");
  chmod((dir_ / "a.bag").c_str(), 0444);
  Hold("a.bag");
  EraseCount n = Erase({"a.bag"});
  EXPECT_EQ(n.erased + n.put_back + n.left_aside, 0);
  EXPECT_EQ(All(), "a.bag");
}

// A file renamed over the name right after the move aside is never touched:
// the name is moved, not looked at, so that file simply takes the name.
TEST_F(FileEraseTest, AFileRenamedOverTheNameInTheInstantOfTheEraseStays) {
  dir_.Write("a.bag", "split");
  dir_.Write("tmp.new", "fresh");
  Hold("a.bag");
  AfterRename = [&](const char*, const char* to) {
    if (IsAside(fs::path(to).filename().string())) {
      ASSERT_EQ(rename((dir_ / "tmp.new").c_str(), (dir_ / "a.bag").c_str()), 0);
    }
  };
  EraseCount n = Erase({"a.bag"});
  EXPECT_EQ(n.erased, 1);
  EXPECT_EQ(All(), "a.bag");
  EXPECT_EQ(dir_.Read("a.bag"), "fresh");
}

// Two renames over the name: the first comes between the erase's look at
// the name and its move aside, so that the first file is moved aside and
// found not to be the split one, and the second has taken the name before
// the put back. The first waits under its hidden name until a later run
// puts it back.
TEST_F(FileEraseTest, WhenTheNameIsTakenBeforeThePutBackTheFileWaitsAside) {
  dir_.Write("a.bag", "split");
  Hold("a.bag");
  dir_.Write("one.new", "first");
  BeforeRename = [&](const char*, const char* to) {
    if (IsAside(fs::path(to).filename().string())) {
      ASSERT_EQ(rename((dir_ / "one.new").c_str(), (dir_ / "a.bag").c_str()), 0);
    }
  };
  dir_.Write("two.new", "second");
  AfterRename = [&](const char*, const char* to) {
    if (IsAside(fs::path(to).filename().string())) {
      ASSERT_EQ(rename((dir_ / "two.new").c_str(), (dir_ / "a.bag").c_str()), 0);
    }
  };
  EraseCount n = Erase({"a.bag"});
  AfterRename = nullptr;
  BeforeRename = nullptr;
  EXPECT_EQ(n.erased, 0);
  EXPECT_EQ(n.left_aside, 1);
  EXPECT_EQ(dir_.Read("a.bag"), "second");
  std::string aside = AsideName();
  ASSERT_NE(aside, "");
  EXPECT_EQ(dir_.Read(aside), "first");

  // This run is alive: its own hidden names are left to it.
  int kept = -1;
  EXPECT_EQ(FileRestoreAside(PString(dir_.path().string() + "/"), &kept), 0);
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(AsideName(), aside);
}

// A run killed between the move aside and the unlink leaves the hidden name;
// a later run puts it back once that run is gone and the name is free, and
// leaves it while the name is taken.
TEST_F(FileEraseTest, ALaterRunPutsBackWhatAKilledRunLeftAside) {
  dir_.Write("a.bag", "split");
  Hold("a.bag");
  pid_t pid = fork();
  if (pid == 0) {
    AfterRename = [](const char*, const char*) { _exit(0); };
    Erase({"a.bag"});
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not stop there";
  std::string aside = AsideName();
  ASSERT_NE(aside, "") << All();
  EXPECT_NE(aside.find("-" + std::to_string(pid) + "-"), std::string::npos) << aside;

  dir_.Write("a.bag", "taken");
  int kept = -1;
  EXPECT_EQ(FileRestoreAside(PString(dir_.path().string() + "/"), &kept), 0);
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dir_.Read("a.bag"), "taken") << "a name taken since is not replaced";
  fs::remove(dir_ / "a.bag");
  EXPECT_EQ(FileRestoreAside(PString(dir_.path().string() + "/"), &kept), 1);
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(All(), "a.bag");
  EXPECT_EQ(dir_.Read("a.bag"), "split");
}

// A hidden name whose pid is that of a live process that started at another
// time than the run that set the name aside (the pid was given anew): that
// run is gone, and the name is put back.
TEST_F(FileEraseTest, AHiddenNameOfALivePidWithAnotherStartTimeIsPutBack) {
  dir_.Write("a.bag", "split");
  Hold("a.bag");
  pid_t pid = fork();
  if (pid == 0) {
    AfterRename = [](const char*, const char*) { _exit(0); };
    Erase({"a.bag"});
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not stop there";
  const std::string aside = AsideName();
  // ".a.bag.morvex-<boot>-<ns>-<pid>-<start>-<n>": the pid becomes this
  // process's, which started before the child, so its start time differs.
  const std::string mark = ".morvex-";
  std::size_t at = aside.rfind(mark);
  ASSERT_NE(at, std::string::npos) << aside;
  std::vector<std::string> fields;
  std::string rest = aside.substr(at + mark.size());
  for (std::size_t from = 0;;) {
    std::size_t dash = rest.find('-', from);
    fields.push_back(rest.substr(from, dash - from));
    if (dash == std::string::npos) break;
    from = dash + 1;
  }
  ASSERT_EQ(fields.size(), 5u) << aside;
  ASSERT_EQ(fields[2], std::to_string(pid)) << aside;
  const std::string live = aside.substr(0, at + mark.size()) + fields[0] + "-" + fields[1] + "-" +
                           std::to_string(getpid()) + "-" +
                           std::to_string(std::stoull(fields[3]) + 100000) + "-" + fields[4];
  fs::rename(dir_ / aside, dir_ / live);
  EXPECT_EQ(FileRestoreAside(PString(dir_.path().string() + "/")), 1) << live;
  EXPECT_EQ(All(), "a.bag");
  EXPECT_EQ(dir_.Read("a.bag"), "split");
}

// Another run in the instant of its erase: it has moved the bag's name
// aside, and has grown since it named itself (its tables took more memory);
// the start time that the hidden name holds still tells that it is the same
// process. A later run leaves the name to it, and it finishes the erase.
TEST_F(FileEraseTest, ALiveRunsHiddenNameIsLeftToItByAnotherRun) {
  dir_.Write("a.bag", "split");
  Hold("a.bag");
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(go[1]);
    AfterRename = [&](const char*, const char*) {
      const std::string tables(std::size_t{64} << 20, 'r');  // held until the erase goes on
      char c = 0;
      if (write(ready[1], tables.data(), 1) != 1 || read(go[0], &c, 1) < 0) _exit(2);
    };
    _exit(Erase({"a.bag"}).erased == 1 ? 0 : 1);
  }
  close(ready[1]);
  close(go[0]);
  // Nothing here ends the test before the child is let go and waited for.
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1) << "the child did not stop after its move aside";
  std::string aside = AsideName();
  EXPECT_NE(aside, "") << All();
  EXPECT_EQ(FileRestoreAside(PString(dir_.path().string() + "/")), 0);
  EXPECT_EQ(All(), aside) << "put back from under a live run";
  close(go[1]);  // the child goes on
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(All(), "");
}

// A hidden name whose numbers run longer than any run writes them, and than
// the reader's buffer for them holds, is no run's: it is left alone, and
// reading it writes nothing past that buffer.
TEST_F(FileEraseTest, AHiddenNameWithNumbersLongerThanAnyRunWritesIsLeftAlone) {
  const std::string numbers = "1-2-3-4";
  for (std::size_t length : {128, 200}) {
    const std::string name = ".x.bag.morvex-" + std::string(32, 'f') + "-" +
                             std::string(length - numbers.size(), '0') + numbers;
    dir_.Write(name, "x");
    EXPECT_EQ(FileRestoreAside(PString(dir_.path().string() + "/")), 0) << length;
    EXPECT_EQ(All(), name) << length;
    fs::remove(dir_ / name);
  }
}

TEST_F(FileEraseTest, OnlyNamesOfTheHiddenFormOfRunsThatAreGoneArePutBack) {
  const std::string gone_boot(32, 'f');
  struct Row {
    std::string name;
    bool restored;
  };
  const Row rows[] = {
      {".x.bag.morvex-" + gone_boot + "-1-2-3-4", true},     // another boot
      {".morvex-1.morvex-" + gone_boot + "-1-2-3-4", true},  // a name like the mark
      {".y.bag.morvex-" + gone_boot + "-1-2-3", false},      // a field short
      {".z.bag.morvex-" + gone_boot + "-1-2-3-4x", false},   // trailing bytes
      {"w.bag.morvex-" + gone_boot + "-1-2-3-4", false},     // not hidden
      {".morvex-" + gone_boot + "-1-2-3-4", false},          // no name
      {".v.bag", false},
      {".u.bag.morvex-" + gone_boot + "f-1-2-3-4", false},  // a boot id too long
  };
  for (const Row& row : rows) dir_.Write(row.name, row.name);
  EXPECT_EQ(FileRestoreAside(PString(dir_.path().string() + "/")), 2);
  EXPECT_EQ(dir_.Read("x.bag"), rows[0].name);
  EXPECT_EQ(dir_.Read("morvex-1"), rows[1].name);
  for (const Row& row : rows) EXPECT_EQ(dir_.Exists(row.name), !row.restored) << row.name;
  EXPECT_EQ(FileRestoreAside(PString((dir_ / "missing/").string())), 0);
}

// Where the file system refuses an atomic rename that never replaces, the
// name is looked at and then unlinked.
TEST_F(FileEraseTest, WithoutAnAtomicMoveTheNameIsCheckedThenUnlinked) {
  dir_.Write("a.bag", "split");
  dir_.Write("b.bag", "other");
  Hold("a.bag");
  RefuseRenameWith = EINVAL;
  EraseCount n = Erase({"a.bag", "b.bag"});
  EXPECT_EQ(n.erased, 1);
  EXPECT_EQ(n.checked, 1);
  EXPECT_EQ(All(), "b.bag");
}

}  // namespace
