// Where a run started in the background with "&" reports: on its standard
// error when that is not the terminal it shares with the shell.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/bags.h"
#include "tests/support/run_morvex.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_session.h"

namespace {

// Everything that `fd` holds now.
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// With -v; without it the run is quiet there, as without a terminal.
TEST(Background, ARunStartedInTheBackgroundReportsWhereItsStandardErrorGoes) {
  for (int kind = 0; kind < 4; ++kind) {
    const bool other_terminal = (kind & 1) != 0, verbose = (kind & 2) != 0;
    const std::string what = std::string(other_terminal ? "another terminal" : "a file") +
                             (verbose ? ", -v" : ", quiet");
    TempDir dir;
    dir.Write("in/news1.bag", Article("a.b") + Article("c.d"));
    // A second terminal, raw so that it shows the bytes as they were sent.
    int master = -1, slave = -1;
    char slave_name[128];
    ASSERT_EQ(openpty(&master, &slave, slave_name, nullptr, nullptr), 0);
    struct termios raw = {};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string target = other_terminal ? std::string(slave_name) : (dir / "log").string();

    TerminalSession term(25, 80);
    term.StartShell(dir.path());
    std::size_t mark = term.raw().size();
    term.Type(ShellQuote(MorvexBinary()) + (verbose ? " -v" : "") + " 'in/*.bag' 2 2>" +
              ShellQuote(target) + " & wait $!; echo \"[exit:$?]\"\r");
    EXPECT_TRUE(term.ReadUntil(
        [](const TerminalSession& t) {
          return t.ScreenHas("[exit:0]") && t.raw().find("\r\n[exit:0]") != std::string::npos;
        },
        60))
        << what;
    std::string report = other_terminal ? Drain(master) : dir.Read("log");
    close(master);
    close(slave);
    EXPECT_EQ(report, verbose ? "Processing: in/news1.bag\n..\n" : "") << what;
    EXPECT_EQ(term.raw().find("Processing: ", mark), std::string::npos)
        << what << ": nothing on the shell's terminal";
    EXPECT_EQ(dir.ListFiles(), other_terminal ? "ab.Bag cd.Bag" : "ab.Bag cd.Bag log") << what;
  }
}

}  // namespace
