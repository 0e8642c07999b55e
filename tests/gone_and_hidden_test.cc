// Names that come and go beside a run: a bag that another run took between
// the listing and its turn, and hidden names that only look like the ones a
// run sets aside in the instant of an erase.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fail_env.h"
#include "tests/support/id_articles.h"
#include "tests/support/id_count.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"

namespace {

// A bag found in the listing and gone at its open (another run split and
// erased it) is skipped: no error, exit 0, the other bags split.
TEST(GoneBags, ABagGoneSinceTheListingIsSkipped) {
  TempDir dir;
  IdTexts kept, gone;
  dir.Write("in/news1.bag", IdBag("a-", 5, &kept));
  dir.Write("in/news2.bag", IdBag("b-", 5, &gone));
  dir.Write("in/news3.bag", IdBag("c-", 5, &kept));
  RunOptions options{{"in/news?.bag", "3", "-v"}, dir.path()};
  // The bag's open, after the search has looked at its entry.
  options.pause_point = "open";
  options.env = {"MORVEX_PAUSE_PATH=in/news2.bag"};
  options.pause_at = {1};
  RunResult r = RunMorvex(
      options, [&](pid_t, int) { ASSERT_TRUE(std::filesystem::remove(dir / "in/news2.bag")); });
  EXPECT_EQ(r.pauses, 1);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Processing: in/news2.bag\nGone since the listing: skipped\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(dir.ListFiles("in"), "");
  EXPECT_EQ(CheckIds(dir.path(), kept), "");
}

// The boot id as the program writes it in its hidden names.
std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string line, id;
  std::getline(in, line);
  for (char c : line) {
    if (c != '-') id += c;
  }
  return id;
}

// Only names this program makes are put back: the boot id as it writes it,
// numbers where it writes numbers, the name of a bag the search can report.
// A user's files that merely look like them stay as they are, unsplit; the
// names a gone run left (another boot, or this boot and a process that is
// gone) go back under their own and are split.
TEST(HiddenNames, OnlyNamesThisProgramMakesArePutBack) {
  const std::string boot = BootId();
  if (boot.size() != 32) GTEST_SKIP() << "no boot id to read";
  const std::string other_boot(32, 'f');
  const std::string me = std::to_string(getpid());
  // This process, but with a start time it did not start at: a run gone.
  char ns[64] = {};
  ASSERT_GT(readlink("/proc/self/ns/pid", ns, sizeof ns - 1), 0);
  const std::string pid_ns = std::to_string(std::strtoull(std::strchr(ns, '[') + 1, nullptr, 10));
  const std::string gone_here = boot + "-" + pid_ns + "-" + me + "-1-0";
  std::string upper = boot;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> look_alikes = {
      ".my.bag.morvex-x-1-2-3-4",
      ".notes.txt.morvex-x-1-2-3-4",
      ".b1.bag.morvex-" + upper + "-1-2-3-4",                 // upper-case boot id
      ".b2.bag.morvex-" + other_boot.substr(1) + "-1-2-3-4",  // 31 digits
      ".b3.bag.morvex-" + other_boot + "-+1-2-3-4",
      ".b4.bag.morvex-" + other_boot + "- 1-2-3-4",
      ".b5.bag.morvex-" + other_boot + "-01-2-3-4",
      ".b6.bag.morvex-" + other_boot + "-1-0-3-4",  // process 0
      ".b7.bag.morvex-" + other_boot + "-1-2-3-4-5",
      ".b8.bag.morvex-" + other_boot + "-1-2-3-99999999999999999999",
      ".b9.bag.morvex-" + other_boot + "-1-2-3-",
      ".my.notes.bag.morvex-" + other_boot + "-1-2-3-4",    // no DOS name
      ".longername.bag.morvex-" + other_boot + "-1-2-3-4",  // nor this
      ".c1.bag.morvex-" + other_boot + "-1-2-3-4.bak",
  };
  TempDir dir;
  IdTexts all, real;
  for (std::size_t i = 0; i < look_alikes.size(); ++i) {
    dir.Write("in/" + look_alikes[i], IdBag("l" + std::to_string(i) + "-", 2, &all));
  }
  dir.Write("in/.r1.bag.morvex-" + other_boot + "-4026531836-77-12345-0", IdBag("r1-", 3, &real));
  dir.Write("in/.r2.bag.morvex-" + gone_here, IdBag("r2-", 3, &real));
  all.insert(real.begin(), real.end());

  RunResult r = RunMorvex({{"in/*.bag", "3"}, dir.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string problems;
  std::map<std::string, int> seen = CountIds(dir.path(), all, &problems, CountDepth::kTop);
  EXPECT_EQ(problems, "");
  for (const auto& [id, text] : all) {
    EXPECT_EQ(seen[id], real.count(id) != 0 ? 1 : 0) << id;
  }
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir / "in")) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = look_alikes;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

// A run that can't read the boot id can't tell a gone run from one alive in
// this boot: it leaves every hidden name alone, those of another boot
// included, and splits only the bags under their own names.
TEST(HiddenNames, ARunWithoutTheBootIdPutsNoneBack) {
  const std::string boot = BootId();
  if (boot.size() != 32) GTEST_SKIP() << "no boot id to read";
  const std::string hidden[] = {
      ".r1.bag.morvex-" + std::string(32, 'f') + "-4026531836-77-12345-0",
      ".r2.bag.morvex-" + boot + "-1-" + std::to_string(getpid()) + "-1-0",
  };
  TempDir dir;
  IdTexts all, plain;
  for (const std::string& name : hidden) dir.Write("in/" + name, IdBag(name.substr(1, 3), 2, &all));
  dir.Write("in/p.bag", IdBag("p-", 2, &plain));
  all.insert(plain.begin(), plain.end());
  // The run's first stream opened is the boot id's.
  RunResult r =
      RunMorvex({{"in/*.bag", "3"}, dir.path(), FailEnv("posix/stdio/oc/fopen", 1, EACCES)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string problems;
  std::map<std::string, int> seen = CountIds(dir.path(), all, &problems, CountDepth::kTop);
  EXPECT_EQ(problems, "");
  for (const auto& [id, text] : all) EXPECT_EQ(seen[id], plain.count(id) != 0 ? 1 : 0) << id;
  EXPECT_EQ(dir.ListFiles("in"), hidden[0] + " " + hidden[1]) << "the split bag erased";
}

}  // namespace
