// The options in front of the pattern: -h/--help (the usage text on standard
// output, exit 0), --version, -v/--verbose, "--" before a pattern that
// starts with '-', and any other option refused with the usage screen (exit
// 2; without a terminal a line naming it and the usage text on standard
// error).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bags.h"
#include "tests/support/pty_screen.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"
#include "tests/support/usage_text.h"

namespace {

const std::string kHelp =
    kUsage +
    "\n"
    "Options, before the pattern:\n"
    "  -v, --verbose  without a terminal, report progress on standard error\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n"
    "  --             the next argument is the pattern, even if it starts with -\n";

struct OptionCase {
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
  std::string files;  // the regular files of the run's directory afterwards
};

// Without a terminal. The bag "in/news1.bag" and, for "--", "-n.bag" wait
// in the run's directory.
TEST(Options, WithoutATerminal) {
  const std::string kReport = "Processing: in/news1.bag\n.\n";
  // What the run's directory holds afterwards: "-n.bag" stays unless it
  // was the pattern.
  const std::string kN = "-n.bag", kSplit = "-n.bag ab.Bag";
  const OptionCase cases[] = {
      {{"-h"}, 0, kHelp, "", kN},
      {{"--help"}, 0, kHelp, "", kN},
      {{"--help", "in/news1.bag"}, 0, kHelp, "", kN},
      {{"-v", "--help", "in/news1.bag"}, 0, kHelp, "", kN},
      {{"--version"}, 0, "Morvex 1.0\n", "", kN},
      {{"-v", "--version"}, 0, "Morvex 1.0\n", "", kN},
      {{"in/news1.bag", "2"}, 0, "", "", kSplit},
      {{"-v", "in/news1.bag", "2"}, 0, "", kReport, kSplit},
      {{"--verbose", "in/news1.bag", "2"}, 0, "", kReport, kSplit},
      {{"-v", "-v", "in/news1.bag", "2"}, 0, "", kReport, kSplit},
      // After the pattern nothing is an option: "-v" is no name length.
      {{"in/news1.bag", "-v"}, 0, "", "", "-n.bag a.Bag"},
      {{"--bogus", "in/news1.bag", "3"}, 2, "", "Unknown option: --bogus\n" + kUsage, kN},
      {{"-x", "in/news1.bag"}, 2, "", "Unknown option: -x\n" + kUsage, kN},
      {{"-hv"}, 2, "", "Unknown option: -hv\n" + kUsage, kN},
      {{"-v", "--bogus"}, 2, "", "Unknown option: --bogus\n" + kUsage, kN},
      {{"--bogus", "--help"}, 2, "", "Unknown option: --bogus\n" + kUsage, kN},
      {{"-3", "in/news1.bag"}, 2, "", "Unknown option: -3\n" + kUsage, kN},
      // A missing or refused pattern: the usage text, with or without -v.
      {{}, 2, "", kUsage, kN},
      {{"-v"}, 2, "", kUsage, kN},
      {{"--"}, 2, "", kUsage, kN},
      {{"--", "*.bag"}, 2, "", kUsage, kN},
      {{"*.BAG"}, 2, "", kUsage, kN},
      // "--" ends the options: a pattern that starts with '-'.
      {{"--", "-n.bag", "2"}, 0, "", "", "ab.Bag"},
      {{"-v", "--", "-n.bag"}, 0, "", "Processing: -n.bag\n.\n", "a.Bag"},
      // The second "--" is the pattern, which names no file.
      {{"--", "--", "in/news1.bag"}, 0, "", "", kN},
  };
  for (const OptionCase& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += "'" + a + "' ";
    TempDir dir;
    dir.Write("in/news1.bag", Article("a.b"));
    dir.Write("-n.bag", Article("a.b"));
    RunOptions options{c.args, dir.path()};
    options.verbose = false;
    RunResult r = RunMorvex(options);
    EXPECT_EQ(r.exit_code, c.exit_code) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(dir.ListFiles(), c.files) << what;
  }
}

// On a terminal: an unknown option shows the usage screen (and no
// line of its own), exit 2; -h writes the plain usage text on standard
// output and draws nothing.
TEST(Options, OnATerminal) {
  {
    TempDir dir;
    dir.Write("in/news1.bag", Article("a.b"));
    PtyScreen screen(25, 80);
    RunOptions options{{"--bogus", "in/news1.bag"}, dir.path()};
    options.verbose = false;
    RunResult r = screen.Run(options);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(screen.Rows(13, 24) + "\n", kUsage);
    EXPECT_EQ(screen.At(13, 1).fg, 10) << "in the usage screen's colours";
    EXPECT_EQ(dir.Read("in/news1.bag"), Article("a.b"));
  }
  for (const char* help : {"-h", "--help"}) {
    TempDir dir;
    PtyScreen screen(25, 80);
    RunOptions options{{help}, dir.path()};
    options.verbose = false;
    options.output_file = dir / "help";
    RunResult r = screen.Run(options);
    EXPECT_EQ(r.exit_code, 0) << help;
    EXPECT_EQ(dir.Read("help"), kHelp) << help;
    EXPECT_EQ(screen.raw(), "") << help << ": nothing drawn";
  }
}

}  // namespace
