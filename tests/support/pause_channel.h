// The test's end of the pause channel (tests/fault/pause_at.c): the program
// under test stops at the moments that RunOptions::pause_at names and waits
// until the test lets it go on.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class PauseChannel {
 public:
  // A channel when `wanted`, whose other end a child keeps across exec;
  // otherwise nothing, and every call is harmless.
  explicit PauseChannel(bool wanted);
  // A channel that a program started by someone else (a shell's job)
  // reaches through the socket at `path`, connecting at its first pause.
  explicit PauseChannel(const std::filesystem::path& path);
  ~PauseChannel();
  PauseChannel(const PauseChannel&) = delete;
  PauseChannel& operator=(const PauseChannel&) = delete;

  // The program's end, kept across exec by the child; -1 without one.
  int child_end() const { return child_; }
  // The test's end, readable when the program reports a pause.
  int fd() const { return ours_ >= 0 ? ours_ : listener_; }
  bool open() const { return fd() >= 0; }
  // In the parent after the fork.
  void CloseChildEnd();

  // Takes the report of a pause that fd() has made readable: the process id
  // of the paused program, or 0 (and the channel closes) when it has gone.
  pid_t Take();
  // Waits for the next pause, as Take. A program that reaches no pause and
  // does no work (`at_work`, when given, tells) for kPatienceSeconds has
  // hung (its output filled the terminal, say): it is killed, and this
  // throws.
  pid_t Wait(pid_t child, const std::function<bool()>& at_work = {});
  // Lets the paused program take the signals sent to it so far; it then
  // pauses again at the same point. Gives its id again, or 0 when it has
  // gone (a signal ended it).
  pid_t Settle(pid_t child, const std::function<bool()>& at_work = {});
  // Lets the paused program go on.
  void Release();

 private:
  int ours_ = -1;
  int child_ = -1;
  int listener_ = -1;
  std::filesystem::path path_;
};

// The environment entries that load the pause library (and libfiu's POSIX
// wrappers when it pauses at one of their points) and make the program
// pause before the calls `at` of `point` (RunOptions::pause_point). The
// entry that names the channel comes on top.
std::vector<std::string> PauseEnv(const std::string& point, const std::vector<int>& at);
