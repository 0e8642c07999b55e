/*
 * Turns a freshly forked child into the program under test and translates its wait status into a
 * RunResult. ExecMorvex applies the options to the child itself, builds the argument and
 * environment arrays, and replaces the process. ExecAsForegroundJob forks once more, so that a
 * quiet parent leads the session while the job runs ExecMorvex, then ends the way the job did. The
 * runner therefore reads the same status through WaitFor or EndedWith in both cases.
 */
#include "tests/support/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "tests/support/pause_channel.h"

void ResetSignals() {
  // Ignored signals and the blocked mask survive exec, so both are undone here; the calls for
  // SIGKILL and SIGSTOP simply fail.
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void ExecMorvex(const RunOptions& options, int pause_fd) {
  ResetSignals();
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  if (!options.output_file.empty()) {
    int fd = open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  if (options.file_size_limit >= 0) {
    struct rlimit rl = {static_cast<rlim_t>(options.file_size_limit),
                        static_cast<rlim_t>(options.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &rl);
  }
  if (options.open_files_limit >= 0) {
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != pause_fd) close(fd);
    }
    struct rlimit rl = {static_cast<rlim_t>(options.open_files_limit),
                        static_cast<rlim_t>(options.open_files_limit)};
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  // A test that ends the program with a crash signal leaves no core file.
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // The program's end of the pause channel stays open across exec.
  if (pause_fd >= 0) fcntl(pause_fd, F_SETFD, 0);
  std::string binary = MorvexBinary();
  // Holds bare pointers into the local strings below, which must stay alive and unmoved until
  // execve.
  std::vector<char*> argv;
  // GNU time measures the peak memory of the program alone (a fork of this
  // test process would count the test's own pages).
  std::string time_bin = "/usr/bin/time", format = "-f%M", out = "-o", rss = options.rss_file;
  std::string sh = "/bin/sh", dash_c = "-c", shell = options.shell, name = "sh";
  if (!options.shell.empty()) {
    // The word after the command becomes $0, so the run's arguments start at $1.
    argv = {sh.data(), dash_c.data(), shell.data(), name.data()};
  } else {
    if (!rss.empty()) argv = {time_bin.data(), format.data(), out.data(), rss.data()};
    argv.push_back(binary.data());
  }
  std::vector<std::string> args_copy = options.args;
  // Inserted before any pointer is taken, because inserting moves the strings.
  if (options.verbose) args_copy.insert(args_copy.begin(), "-v");
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = options.env;
  if (!options.pause_at.empty() || !options.pause_count_file.empty()) {
    for (auto& e : PauseEnv(options.pause_point, options.pause_at)) env_copy.push_back(e);
    if (pause_fd >= 0) env_copy.push_back("MORVEX_PAUSE_FD=" + std::to_string(pause_fd));
    if (!options.pause_count_file.empty()) {
      env_copy.push_back("MORVEX_PAUSE_COUNT_FILE=" + options.pause_count_file.string());
    }
  }
  if (!options.shell.empty()) env_copy.push_back("MORVEX=" + binary);
  std::vector<char*> envp;
  envp.reserve(env_copy.size() + 64);
  // The extra entries come first: the first of two equal names counts.
  for (auto& e : env_copy) envp.push_back(e.data());
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  execve(argv[0], argv.data(), envp.data());
  perror("execve");
  // _exit skips the exit handlers and stdio buffers that fork copied from the test process.
  _exit(127);
}

void ExecAsForegroundJob(const RunOptions& options, int pause_fd) {
  ResetSignals();
  int ready[2];
  if (pipe(ready) != 0) _exit(126);
  pid_t job = fork();
  if (job == 0) {
    // While the job holds its own copy of the write end, its read below could never see end of
    // file.
    close(ready[1]);
    setpgid(0, 0);
    // Runs only once it is the terminal's foreground.
    char go;
    while (read(ready[0], &go, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    ExecMorvex(options, pause_fd);
  }
  close(ready[0]);
  if (pause_fd >= 0) close(pause_fd);
  // Parent and job both set the group, so it exists before tcsetpgrp whichever runs first.
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  // Closing the last write end makes the job's read return 0 and lets it start.
  close(ready[1]);
  int status = 0;
  // Without WUNTRACED a stopped job does not end this wait, so the session keeps its leader until
  // the job ends.
  while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
  }
  // Dies of the same signal, so that the runner sees a signal and not an exit code.
  if (WIFSIGNALED(status)) {
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(WTERMSIG(status), SIG_DFL);
    kill(getpid(), WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

RunResult WaitFor(pid_t pid, RunResult result) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return EndedWith(status, std::move(result));
}

RunResult EndedWith(int status, RunResult result) {
  // From a default result, exit status 3 gives exit_code 3 and signal 0; death by SIGKILL leaves
  // exit_code at -1 and sets signal to 9.
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}
