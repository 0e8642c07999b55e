/*
 * Runs a program, usually a shell, on the pseudo-terminal and lets a test stop and release runs of
 * the binary typed at it. Start keeps the child's id, which Wait or the destructor later collects.
 * Pausing sets up a channel and a small script in the scratch directory and gives the word to
 * type; WaitForPause and Release then work over that channel, so Pausing has to come first.
 * WaitForLine stands apart and watches a file.
 */
#include "tests/support/terminal_session.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

TerminalSession::TerminalSession(int rows, int cols) : PtyTerminal(rows, cols) {
  std::string base = (std::filesystem::temp_directory_path() / "morvex-session-XXXXXX").string();
  if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  scratch_ = base;
}

TerminalSession::~TerminalSession() {
  // Closing the terminal hangs up the session: the shell ends and so do its
  // jobs. A program that outlives the hang-up on purpose is waited for by
  // its test.
  Hangup();
  // Wait sets pid_ to -1, so a program already collected is not waited for again.
  if (pid_ > 0) {
    int status = 0;
    // Looks up to 500 times, 10 ms apart, which gives the program about five seconds to end by
    // itself.
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Zero means it still runs. If the loop has collected it, this call fails instead and no
    // signal goes to a number that may be in use again.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  channel_.reset();
  std::error_code ec;
  std::filesystem::remove_all(scratch_, ec);
}

void TerminalSession::Start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                            const std::vector<std::string>& env) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> args = argv;
  // These pointers lead into args, which must not change from here on; the null entry ends the
  // list for exec.
  std::vector<char*> arg_ptrs;
  arg_ptrs.reserve(args.size() + 1);
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  envp.reserve(env_copy.size() + 256);
  // The first of two equal names counts.
  for (auto& e : env_copy) envp.push_back(e.data());
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = Fork();
  if (pid == 0) {
    ResetSignals();
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // Looks a bare name such as bash up in PATH, the one of the test process and not one given in
    // env.
    execvpe(arg_ptrs[0], arg_ptrs.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
}

void TerminalSession::StartShell(const std::filesystem::path& cwd) {
  Start({"bash", "--norc", "--noprofile", "-i"}, cwd,
        {"TERM=xterm-256color", "PS1=$ ", "PS2=> ", "HOME=" + cwd.string(), "HISTFILE=/dev/null",
         "PROMPT_COMMAND=", "INPUTRC=/dev/null"});
  // Reads up to the first prompt, so that a test's typing meets a shell that is ready for it.
  ReadUntilOutput("$ ");
}

bool TerminalSession::ReadUntil(const std::function<bool(const TerminalSession&)>& done,
                                int patience_s) {
  // The base class's function must be named in full: this class's own ReadUntil hides it.
  return PtyTerminal::ReadUntil([&] { return done(*this); }, patience_s);
}

RunResult TerminalSession::Wait() {
  RunResult result = WaitFor(pid_, RunResult());
  pid_ = -1;
  return result;
}

std::string TerminalSession::Pausing(const std::vector<int>& at, const std::string& point) {
  // The channel is made once and serves all later calls. The script, however, is written anew each
  // time, so a word from an earlier call then runs with the newest pauses.
  if (!channel_) channel_ = std::make_unique<PauseChannel>(scratch_ / "pause");
  // The shell runs the command as a job of its own; the binary takes the
  // command's process over, so the job's process is the program.
  std::vector<std::string> env = PauseEnv(point, at);
  env.push_back("MORVEX_PAUSE_SOCKET=" + (scratch_ / "pause").string());
  // Both exec and env replace the process rather than fork, so its id stays the same. The quoted
  // "$@" passes on what is typed after the word, blanks included.
  std::string line = "exec env";
  for (const auto& e : env) line += " " + ShellQuote(e);
  line += " " + ShellQuote(MorvexBinary()) + " \"$@\"\n";
  std::filesystem::path command = scratch_ / "morvex";
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // can be run.
  std::ofstream(command) << "#!/bin/sh\n" << line;
  chmod(command.c_str(), 0755);
  return ShellQuote(command.string());
}

pid_t TerminalSession::WaitForPause() {
  if (!channel_) throw std::runtime_error("no run was started to pause");
  Patience patience(*this);
  for (;;) {
    // Reads the terminal while waiting for the channel; otherwise a program blocked on a full
    // terminal buffer would never reach its pause.
    Got got = ReadOnce(200, channel_->fd());
    if (got == Got::kAlso) return channel_->Take();
    // The terminal can close before the channel's last message has been seen, so the channel gets
    // another 200 ms.
    if (got == Got::kClosed) {
      struct pollfd p = {channel_->fd(), POLLIN, 0};
      if (poll(&p, 1, 200) > 0) return channel_->Take();
    }
    if (patience.RunOut(got)) throw std::runtime_error("the run reached no pause");
  }
}

void TerminalSession::Release() {
  if (channel_) channel_->Release();
}

std::string WaitForLine(const std::filesystem::path& path, int timeout_s) {
  auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  while (Clock::now() <= deadline) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    // Text without a final newline may still be in the middle of being written, so it is read
    // again after 20 ms. A file that does not exist yet reads as empty and is waited for in the
    // same way.
    if (!s.str().empty() && s.str().back() == '\n') return s.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}
