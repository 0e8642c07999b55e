#include "tests/support/terminal_session.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool operator==(const ScreenCell& a, const ScreenCell& b) {
  return a.ch == b.ch && a.fg == b.fg && a.bg == b.bg && a.blink == b.blink;
}

TerminalSession::TerminalSession(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

TerminalSession::~TerminalSession() {
  // Closing the terminal hangs up the session: the shell ends and so do its
  // jobs. A program that outlives the hang-up on purpose is waited for by
  // its test.
  Hangup();
  if (pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  vterm_free(vt_);
}

void TerminalSession::Start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                            const std::vector<std::string>& env) {
  struct winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  // Everything the child needs is made before the fork.
  std::vector<std::string> args = argv;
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
  pid_t pid = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    ResetSignals();
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execvpe(arg_ptrs[0], arg_ptrs.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
}

void TerminalSession::StartShell(const std::filesystem::path& cwd) {
  Start({"bash", "--norc", "--noprofile", "-i"}, cwd,
        {"TERM=xterm-256color", "PS1=$ ", "PS2=> ", "HOME=" + cwd.string(), "HISTFILE=/dev/null",
         "PROMPT_COMMAND=", "INPUTRC=/dev/null"});
  ReadUntilOutput("$ ");
}

void TerminalSession::Type(const std::string& keys) {
  std::size_t done = 0;
  while (master_ >= 0 && done < keys.size()) {
    ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

bool TerminalSession::ReadUntil(const std::function<bool(const TerminalSession&)>& done,
                                int timeout_s) {
  auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  while (!done(*this)) {
    if (master_ < 0 || Clock::now() > deadline) return false;
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[8192];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // EIO: every end of the slave side is closed.
    if (n <= 0) return done(*this);
    raw_.append(buf, static_cast<std::size_t>(n));
    vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool TerminalSession::ReadUntilOutput(const std::string& text, std::size_t from, int timeout_s) {
  return ReadUntil(
      [&](const TerminalSession& t) {
        return t.raw().size() >= from && t.raw().find(text, from) != std::string::npos;
      },
      timeout_s);
}

bool TerminalSession::ReadToEnd(int timeout_s) {
  bool closed = false;
  auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  while (master_ >= 0 && Clock::now() <= deadline) {
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[8192];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed = true;
      break;
    }
    raw_.append(buf, static_cast<std::size_t>(n));
    vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
  }
  return closed;
}

void TerminalSession::Resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  struct winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
}

void TerminalSession::Hangup() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

RunResult TerminalSession::Wait() {
  RunResult result = WaitFor(pid_, RunResult());
  pid_ = -1;
  return result;
}

ScreenCell TerminalSession::At(int row, int col) const { return VTermCellAt(screen_, row, col); }

std::string TerminalSession::Row(int row) const { return VTermRowText(screen_, row, cols_); }

bool TerminalSession::ScreenHas(const std::string& text) const {
  for (int row = 1; row <= rows_; ++row) {
    if (Row(row).find(text) != std::string::npos) return true;
  }
  return false;
}

int TerminalSession::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int TerminalSession::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

struct termios TerminalSession::Modes() const {
  struct termios t = {};
  // On the master side the terminal's modes are the slave side's.
  if (master_ >= 0) tcgetattr(master_, &t);
  return t;
}

void TerminalSession::Prefill(const std::string& text) {
  vterm_input_write(vt_, text.data(), text.size());
}

std::string WaitForLine(const std::filesystem::path& path, int timeout_s) {
  auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  while (Clock::now() <= deadline) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    if (!s.str().empty() && s.str().back() == '\n') return s.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
